#!/bin/sh
# Reports programs of the last wine32 guest run (run-suite.sh): for each
# RESULTS/NAME.status matching a PATTERN (a shell pattern), its status and
# time, and the output of those that failed. Fails when one failed, or when
# none matched (the guest did not run them).
#
#   report.sh RESULTS PATTERN...
results="$1"
shift
failed=0
count=0
for pattern in "$@"; do
  for file in "$results"/$pattern.status; do
    [ -f "$file" ] || continue
    name=$(basename "$file" .status)
    status=$(cat "$file")
    count=$((count + 1))
    echo "$name: status $status, $(cat "$results/$name.seconds" 2>/dev/null) s"
    if [ "$status" != 0 ]; then
      failed=$((failed + 1))
      cat "$results/$name.log"
    fi
  done
done
if [ "$count" -eq 0 ]; then
  echo "no results for $* in $results: the guest did not run them"
  exit 1
fi
[ "$failed" -eq 0 ]
