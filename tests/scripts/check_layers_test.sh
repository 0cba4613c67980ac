#!/usr/bin/env bash
# The layer check on a tiny tree: it passes includes that go down or stay in a layer, and fails
# on one that goes up, naming the file, the line and both layers.
set -euo pipefail
check=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

mkdir -p "$tree/low/unit" "$tree/high"
printf 'low\nhigh\n' >"$tree/layers.txt"
printf '#include "low/unit/b.h"\n#include <vector>\n' >"$tree/low/unit/a.h"
printf '#pragma once\n' >"$tree/low/unit/b.h"
printf '#include "low/unit/a.h"\n#include "high/d.h"\n#include "fmt/format.h"\n' >"$tree/high/c.cpp"
printf '#pragma once\n' >"$tree/high/d.h"
printf '#include "high/c.h"\n' >"$tree/main.cpp"

"$check" "$tree" || { echo "FAIL: a tree whose includes all go down was refused"; exit 1; }

printf '#pragma once\n\n#include "high/d.h"\n' >"$tree/low/unit/b.h"
if out=$("$check" "$tree" 2>&1); then
  echo "FAIL: an include from low up into high passed"; exit 1
fi
grep -q 'low/unit/b.h:3 includes "high/d.h": high is a layer above low' <<<"$out" ||
  { echo "FAIL: unexpected report: $out"; exit 1; }

mkdir -p "$tree/stray"
printf '#pragma once\n' >"$tree/stray/e.h"
printf '#pragma once\n' >"$tree/low/unit/b.h"
if out=$("$check" "$tree" 2>&1); then
  echo "FAIL: a folder missing from layers.txt passed"; exit 1
fi
grep -q "stray/e.h: folder 'stray' is not in layers.txt" <<<"$out" ||
  { echo "FAIL: unexpected report: $out"; exit 1; }
echo "check-layers: all cases passed"
