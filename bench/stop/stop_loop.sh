#!/usr/bin/env bash
# Starts and stops the agent over and over while its generators are busy, and counts the stops
# that did not end cleanly within the agent's 15 s stop time-out.
#
# Usage: bench/stop/stop_loop.sh [AGENT_BINARY] [STOPS]   (defaults: build/bin/agent, 500)
#
# Each round starts the agent on a fresh working directory with three replay pipelines whose
# generators run on a 1 ns schedule (every run is a database call with its own time limit, as in
# production), waits until it has started and a random 0-200 ms more, sends SIGTERM, and waits up
# to 20 s. A round counts as hung when the agent is still running then (it is killed), and as
# failed when it exits with a status other than 0.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
agent=$(realpath "${1:-$root/build/bin/agent}")
stops=${2:-500}
export PATH="$root/.tools/bin:$PATH"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/busy.pkl" <<'PKL'
amends "modulepath:/pipeline.pkl"
import "modulepath:/agent.pkl"

pipelines {
  for (n in List("a", "b", "c")) {
    new {
      name = "replay_\(n)"
      inputs { new agent.FeedsDBGenerator { name = "replay_\(n)"; schedule { interval = 1.ns } } }
      sinks { new agent.CSVSink { name = "csv_\(n)"; inputs { "replay_\(n)" }; columns { "id" } } }
    }
  }
}
settings { logger { logLevel = "error" } }
PKL

hung=0 failed=0 clean=0
for ((i = 1; i <= stops; i++)); do
  rm -rf "$work/run" && mkdir "$work/run"
  (cd "$work/run" && exec "$agent" -c "$work/busy.pkl" >"$work/run/stdout" 2>"$work/run/stderr") &
  pid=$!
  for ((w = 0; w < 200; w++)); do
    grep -q "agent started" "$work/run/stderr" 2>/dev/null && break
    sleep 0.05
  done
  sleep "0.$((RANDOM % 200))"
  kill -TERM "$pid" 2>/dev/null || true
  status=
  for ((w = 0; w < 200; w++)); do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid" && status=0 || status=$?
      break
    fi
    sleep 0.1
  done
  if [ -z "$status" ]; then
    hung=$((hung + 1))
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  elif [ "$status" -ne 0 ]; then
    failed=$((failed + 1))
  else
    clean=$((clean + 1))
  fi
  if ((i % 50 == 0)); then echo "after $i stops: clean $clean, failed $failed, hung $hung"; fi
done
echo "stops: $stops, clean: $clean, exit status not 0: $failed, hung past 20 s: $hung"
