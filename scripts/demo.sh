#!/usr/bin/env bash
# The demo. First the main job: the relay server and two messengers with the
# plugin loaded chat through it (zk-chat-demo prints the transcript and checks
# every step). Then the same code from the command line: a small messenger
# profile in a temporary directory and what zamkowiec-tool makes of it.
# Usage: demo.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?build dir}" && pwd)
tool="$build/tools/zamkowiec-tool"
make_addressbook="$build/testbed/zk-make-addressbook"

echo "#### Two users chat through the relay server, each with the plugin"
"$build/testbed/demo/zk-chat-demo"

echo
echo "#### The same code from the command line: zamkowiec-tool"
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

step "Each user gets a 1024-bit RSA key pair, as the plugin makes one at the first profile switch"
mkdir -p "$work/ala" "$work/bartek"
run "$tool" keygen "$work/ala/keys"
run "$tool" keygen "$work/bartek/keys"
ls -l "$work/ala/keys" | sed "s|$work/||g" | tail -n +2

step "Their fingerprints, which the users compare over another channel"
printf 'Ala:    '; "$tool" fingerprint "$work/ala/keys/pub.pem"
printf 'Bartek: '; "$tool" fingerprint "$work/bartek/keys/pub.pem"

step "The public-key message Ala's plugin sends to Bartek through the chat"
run "$tool" public-key-message "$work/ala/keys/pub.pem"

step "Ala writes to Bartek; this is the text that crosses the server"
message="Cześć Bartek! Zażółć gęślą jaźń."
printf 'typed:   %s\n' "$message"
printf '%s' "$message" | iconv -f UTF-8 -t WINDOWS-1250 >"$work/message.txt"
"$tool" encrypt "$work/bartek/keys/pub.pem" <"$work/message.txt" >"$work/wire.txt"
printf 'on wire: %s\n' "$(cat "$work/wire.txt")"
printf '         (%s Base64 characters for a %s-byte message)\n' "$(tr -d '\n' <"$work/wire.txt" | wc -c)" "$(wc -c <"$work/message.txt")"

step "Bartek's plugin decrypts it with his private key"
seen=$("$tool" decrypt "$work/bartek/keys/private.pem" <"$work/wire.txt" | iconv -f WINDOWS-1250 -t UTF-8)
printf 'shown:   %s\n' "$seen"
[ "$seen" = "$message" ] || { echo "demo: the decrypted text differs from what was typed" >&2; exit 1; }

step "Ala's own private key cannot read what was encrypted to Bartek"
if run "$tool" decrypt "$work/ala/keys/private.pem" <"$work/wire.txt"; then
  echo "demo: the wrong key decrypted the message" >&2
  exit 1
fi
echo "(exit status 1, as expected)"

step "A file that is not an address book is refused"
printf 'not an address book' >"$work/bogus.dat"
if run "$tool" addressbook "$work/bogus.dat"; then
  echo "demo: the bogus file was accepted" >&2
  exit 1
fi
echo "(exit status 1, as expected)"
