#!/bin/sh
# zamkowiec-tool's key commands end to end: keygen, encrypt, decrypt,
# fingerprint and public-key-message on the files keygen wrote.
#   ToolRoundTrip.sh TOOL
set -u
tool=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0
check() {  # check NAME EXPECTED ACTUAL
    if [ "$2" = "$3" ]; then
        echo "ok   $1"
    else
        echo "FAIL $1: expected '$2', got '$3'"
        failures=$((failures + 1))
    fi
}

"$tool" keygen "$dir/keys"; check "keygen" 0 $?
"$tool" keygen "$dir/keys" 2>/dev/null; check "keygen keeps an existing pair" 1 $?
cp "$dir/keys/pub.pem" "$dir/old.pem"
"$tool" keygen "$dir/keys" --force; check "keygen --force" 0 $?
cmp -s "$dir/keys/pub.pem" "$dir/old.pem"; check "keygen --force makes a new pair" 1 $?
check "pub.pem ends lines in CR LF" 5 "$(grep -c "$(printf '\r')\$" "$dir/keys/pub.pem")"

printf 'Za\277\363\263\346 g\352\234l\271\r\nja\237\361\000!' >"$dir/message"
"$tool" encrypt "$dir/keys/pub.pem" <"$dir/message" >"$dir/text"; check "encrypt" 0 $?
check "encrypted text length of 20 bytes" 217 "$(wc -c <"$dir/text" | tr -d ' ')"
"$tool" decrypt "$dir/keys/private.pem" <"$dir/text" >"$dir/decrypted"; check "decrypt" 0 $?
cmp -s "$dir/message" "$dir/decrypted"; check "round trip keeps every byte" 0 $?
{ printf '  \n'; cat "$dir/text"; printf '\r\n\t'; } | "$tool" decrypt "$dir/keys/private.pem" >"$dir/decrypted"
check "decrypt ignores surrounding white space" 0 $?
cmp -s "$dir/message" "$dir/decrypted"; check "same bytes" 0 $?

"$tool" keygen "$dir/other" >/dev/null
"$tool" decrypt "$dir/other/private.pem" <"$dir/text" >"$dir/out" 2>/dev/null
check "decrypt with another key" 1 $?
check "nothing written" 0 "$(wc -c <"$dir/out" | tr -d ' ')"
echo "not a message" | "$tool" decrypt "$dir/keys/private.pem" >/dev/null 2>&1
check "decrypt of plain text" 1 $?

head -c 1356 /dev/zero | "$tool" encrypt "$dir/keys/pub.pem" >"$dir/long"; check "1356 bytes" 0 $?
check "1356 bytes give 1996 characters" 1997 "$(wc -c <"$dir/long" | tr -d ' ')"
head -c 1357 /dev/zero | "$tool" encrypt "$dir/keys/pub.pem" >/dev/null 2>&1
check "1357 bytes are refused" 2 $?
"$tool" encrypt "$dir/missing.pem" </dev/null >/dev/null 2>&1; check "encrypt without a key" 1 $?

"$tool" public-key-message "$dir/keys/pub.pem" >"$dir/pkm"; check "public-key-message" 0 $?
tr -d '\r' <"$dir/keys/pub.pem" | cmp -s - "$dir/pkm"; check "message is pub.pem with LF" 0 $?

fingerprint=$("$tool" fingerprint "$dir/keys/pub.pem"); check "fingerprint" 0 $?
check "fingerprint length" 48 "$(printf '%s' "$fingerprint" | wc -c | tr -d ' ')"
{ echo "Hej"; cat "$dir/pkm"; } >"$dir/contact.pem"
check "fingerprint of a received message" "$fingerprint" "$("$tool" fingerprint "$dir/contact.pem")"
"$tool" fingerprint "$dir/keys/private.pem" >/dev/null 2>&1; check "fingerprint without a public key" 1 $?
if command -v openssl >/dev/null 2>&1; then
    reference=$(openssl rsa -RSAPublicKey_in -pubin -RSAPublicKey_out -outform DER \
        -in "$dir/keys/pub.pem" 2>/dev/null | openssl md5 -r | cut -c1-32 | sed 's/../& /g')
    check "fingerprint agrees with openssl" "$reference" "$fingerprint"
fi

[ "$failures" -eq 0 ]
