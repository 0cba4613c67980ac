#!/usr/bin/env bash
# Starts and stops the agent over and over while its generators are busy, and counts the stops
# that did not end cleanly within the agent's 15 s stop time-out.
#
# Usage: bench/stop/stop_loop.sh [AGENT_BINARY] [STOPS] [INDICATORS]
#   (defaults: build/bin/agent, 500, 20000)
#
# First the agent downloads INDICATORS indicators from the sandbox into a template database. Each
# round then starts the agent on a copy of it with three replay pipelines whose generators run on
# a 1 ns schedule (every run is a database call with its own time limit, as in production, and
# each replays the whole copy to CSV), waits until it has started and a random 0-200 ms more,
# sends SIGTERM, and waits up to 20 s. A round counts as hung when the agent is still running
# then (it is killed), and as failed when it exits with a status other than 0 (a stop that runs
# out the agent's own 15 s ends with status 1).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
agent=$(realpath "${1:-$root/build/bin/agent}")
stops=${2:-500}
indicators=${3:-20000}
sandbox="$root/build/bin/sandbox"
export PATH="$root/.tools/bin:$PATH"

work=$(mktemp -d)
sandbox_pid=
trap '[ -n "$sandbox_pid" ] && kill "$sandbox_pid" 2>/dev/null; rm -rf "$work"' EXIT

# The template database: one download of the sandbox's indicators.
"$sandbox" --indicators "$indicators" --domains 0 --port-file "$work/port" >/dev/null 2>&1 &
sandbox_pid=$!
for ((w = 0; w < 200; w++)); do
  [ -s "$work/port" ] && break
  sleep 0.05
done
cat >"$work/download.pkl" <<PKL
amends "modulepath:/pipeline.pkl"
import "modulepath:/agent.pkl"

pipelines {
  new {
    name = "download"
    inputs {
      new agent.FeedsAPIGenerator {
        name = "feeds"
        server { address = "http://127.0.0.1:$(cat "$work/port")"; credentials = new agent.NoAuth {} }
      }
    }
    sinks { new agent.FeedsDBSink { name = "store"; inputs { "feeds" } } }
  }
}
settings { logger { logLevel = "info" } }
PKL
mkdir "$work/template"
(cd "$work/template" && exec "$agent" -c "$work/download.pkl" >"$work/template/out" 2>&1) &
download_pid=$!
for ((w = 0; w < 1200; w++)); do
  count=$(sqlite3 "$work/template/workdir/db/db.sqlite" 'SELECT count(*) FROM feeds' 2>/dev/null || echo 0)
  [ "$count" -ge "$indicators" ] && break
  sleep 0.25
done
kill -TERM "$download_pid"; wait "$download_pid" || true
kill "$sandbox_pid"; wait "$sandbox_pid" 2>/dev/null || true; sandbox_pid=
echo "template database: $count indicators"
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
  rm -rf "$work/run" && mkdir -p "$work/run/workdir/db"
  cp "$work/template/workdir/db/db.sqlite" "$work/run/workdir/db/"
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
