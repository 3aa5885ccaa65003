#!/usr/bin/env bash
# The demo: builds a small messenger profile in a temporary directory and shows
# what the plugin's code reads and makes of it, through zamkowiec-tool.
# Usage: demo.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?build dir}" && pwd)
tool="$build/tools/zamkowiec-tool"
make_addressbook="$build/testbed/zk-make-addressbook"

work=$(mktemp -d "${TMPDIR:-/tmp}/zamkowiec-demo.XXXXXX")
trap 'rm -rf "$work"' EXIT
profile="$work/profile"
mkdir -p "$profile"

step() { printf '\n== %s\n' "$*"; }
run() { printf '$ %s\n' "$*" | sed "s|$build/||g; s|$work/||g"; "$@"; }

step "A messenger profile with an address book (smseab.dat) naming three contacts"
run "$make_addressbook" "$profile/smseab.dat" "Ala=1001" "Bartłomiej Żółć=2002" "Łucja=3003"
printf '%s bytes written\n' "$(wc -c <"$profile/smseab.dat")"

step "What the plugin reads from it: number, tab, display name"
run "$tool" addressbook "$profile/smseab.dat"

step "A file that is not an address book is refused"
printf 'not an address book' >"$work/bogus.dat"
if run "$tool" addressbook "$work/bogus.dat"; then
  echo "demo: the bogus file was accepted" >&2
  exit 1
fi
echo "(exit status 1, as expected)"
