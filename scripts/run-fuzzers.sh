#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a bounded time each.
# Usage: run-fuzzers.sh BUILD_DIR SECONDS
# Corpora live in BUILD_DIR/corpus/<target>; the seeds in fuzz/seeds/<target>
# (when present) start them. Crashes are left in BUILD_DIR/crashes.
set -euo pipefail
build=${1:?build dir}
seconds=${2:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$build/crashes"
status=0
for exe in "$build"/fuzz/fuzz_*; do
  [ -x "$exe" ] || continue
  name=$(basename "$exe")
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  seeds=()
  [ -d "$root/fuzz/seeds/$name" ] && seeds=("$root/fuzz/seeds/$name")
  echo "== $name (${seconds}s)"
  if ! "$exe" -max_total_time="$seconds" -print_final_stats=0 -artifact_prefix="$build/crashes/$name-" \
        "$corpus" "${seeds[@]}" >"$build/$name.log" 2>&1; then
    echo "   FAILED: see $build/$name.log"; tail -n 30 "$build/$name.log"; status=1
  else
    grep -E '^#[0-9]+.*(DONE|pulse)' "$build/$name.log" | tail -n 1 | sed 's/^/   /' || true
  fi
done
exit $status
