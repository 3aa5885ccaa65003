#!/bin/bash
# Inside the wine32 guest: the cipher's timing program of an x86_64 build
# (native) and of the i686 build (under 32-bit wine), one after the other on
# the same emulated CPU, and the i686 time per operation over the x86_64 one.
#
#   scripts/wine32-guest-run -- bash tests/wine32/crypto-ratio.sh X86_64_PROGRAM I686_EXE [ROUNDS]
set -eu
native="$1"
windows="$2"
rounds="${3:-200}"
mkdir -p /tmp/timing /tmp/overlay/upper /tmp/overlay/work /tmp/prefix
cp "$native" /tmp/timing/native
cp "$windows" /tmp/timing/i686.exe
mount -t overlay overlay \
  -o "lowerdir=$ZK_WINE32_PREFIX,upperdir=/tmp/overlay/upper,workdir=/tmp/overlay/work" /tmp/prefix
export WINEPREFIX=/tmp/prefix WINEARCH=win32 WINEDEBUG=-all
/usr/lib/wine/wineserver -p
/tmp/timing/native "$rounds" >/tmp/timing/native.txt
/usr/lib/wine/wine /tmp/timing/i686.exe "$rounds" | tr -d '\r' >/tmp/timing/i686.txt
/usr/lib/wine/wineserver -k
echo "operation x86_64-ns i686-ns i686/x86_64"
awk 'NR == FNR { native[$1] = $3; next }
     $1 in native { printf "%s %.0f %.0f %.2f\n", $1, native[$1], $3, $3 / native[$1] }' \
  /tmp/timing/native.txt /tmp/timing/i686.txt
