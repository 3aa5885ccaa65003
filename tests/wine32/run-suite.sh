#!/usr/bin/env bash
# The wine32 suite from the host: prepares the guest (scripts/prepare-wine32.sh,
# quiet once done), writes the plan of what runs inside it, boots it once
# (scripts/wine32-guest-run) to run guest-suite.sh, and keeps the results.
#
#   run-suite.sh RESULTS WIN32_TREE [DRIVER]...
#
# WIN32_TREE is the i686 build tree: every test its CTest labels "wine" runs
# under 32-bit wine, and its zamkowiec.dll, as built, is the plugin the
# testbed loads (its hash goes into RESULTS/zamkowiec.dll.sha256). Each DRIVER, "NAME PROGRAM [ARG]...", is a
# native program run in the guest with that tree as its Windows testbed.
# RESULTS gets NAME.log, NAME.status and NAME.seconds of every program (see
# report.sh) and "steps", the guest's time at the end of each step. Exits
# non-zero only when the guest could not run the suite to its end.
# ZK_WINE32_TESTS, an extended regular expression, keeps only the programs
# whose names (i686_<test>, or the driver's NAME) match it.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source="$(cd "$here/../.." && pwd)"
results="$1"
tree="$(cd "$2" && pwd)"
shift 2
# The whole boot, and each program within it.
guest_timeout="${ZK_WINE32_TIMEOUT:-4200}"
program_timeout="${ZK_WINE32_PROGRAM_TIMEOUT:-1500}"

"$source/scripts/prepare-wine32.sh"

share=$(mktemp -d /tmp/zk-wine32.XXXXXX)
trap 'rm -rf "$share"' EXIT
sha256sum "$tree/plugins/zamkowiec.dll" >"$share/zamkowiec.dll.sha256"

ctest --test-dir "$tree" --show-only=json-v1 -L wine >"$share/tests.json"
python3 - "$share/tests.json" >"$share/i686-tests" <<'PY'
import json, sys
for test in json.load(open(sys.argv[1]))["tests"]:
    properties = {p["name"]: p["value"] for p in test.get("properties", [])}
    if "wine" not in properties.get("LABELS", []) or not test.get("command"):
        continue
    words = properties.get("ENVIRONMENT", []) + test["command"]
    if any(c.isspace() for word in words for c in word):
        sys.exit("a word with a blank in the command of " + test["name"])
    print("i686_" + test["name"], properties.get("WORKING_DIRECTORY", "/tmp"), " ".join(words),
          sep="\t")
PY
only="${ZK_WINE32_TESTS:-.}"
grep -E "^[^	]*($only)" "$share/i686-tests" >"$share/i686-tests.kept" || true
mv "$share/i686-tests.kept" "$share/i686-tests"
drivers=""
programs=()
for driver in "$@"; do
  read -r name program arguments <<<"$driver"
  [[ "$name" =~ $only ]] || continue
  drivers+="$name"$'\t'"$program"$'\t'"${arguments:-}"$'\n'
  programs+=("$(cd "$(dirname "$program")" && pwd)")
done
{
  printf 'WIN32_TREE=%q\n' "$tree"
  printf 'I686_TESTS=%q\n' "$(cat "$share/i686-tests")"
  printf 'DRIVERS=%q\n' "$drivers"
} >"$share/plan"

begin=$(date +%s)
status=0
# The guest reads the source, the i686 tree and the native programs where they
# lie, also where its tmpfs hides the host's folders (a clone under /tmp).
seen=()
for dir in "$source" "$tree" "$PWD" "${programs[@]}"; do
  for folder in "${seen[@]}"; do
    [[ "$dir/" == "$folder"/* ]] && continue 2
  done
  seen+=("$dir")
done
sees=()
for folder in "${seen[@]}"; do
  sees+=(--see "$folder")
done
"$source/scripts/wine32-guest-run" --timeout "$guest_timeout" --share "$share" "${sees[@]}" \
  --env "ZK_WINE32_PROGRAM_TIMEOUT=$program_timeout" -- \
  bash "$here/guest-suite.sh" "$share/plan" "$share/results" || status=$?
echo "guest: $(($(date +%s) - begin)) s from boot to power-off (steps: $(tr '\n' ' ' <"$share/results/steps" 2>/dev/null))"

rm -rf "$results"
mkdir -p "$results"
cp -r "$share/results/." "$results/" 2>/dev/null || true
cp "$share/zamkowiec.dll.sha256" "$results/"
exit "$status"
