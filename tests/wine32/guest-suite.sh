#!/bin/bash
# The wine32 suite inside the guest (scripts/wine32-guest-run): the i686 build
# tree's programs under 32-bit wine, then the native programs that drive the
# i686 testbed. Usage: guest-suite.sh PLAN RESULTS
#
# PLAN (written by run-suite.sh) sets WIN32_TREE, I686_TESTS (lines "NAME<TAB>DIR<TAB>WORDS": the
# test's environment as NAME=VALUE words, then its command as CTest has it)
# and DRIVERS (lines "NAME<TAB>PROGRAM<TAB>ARGS"). Each program's output
# goes to RESULTS/NAME.log, its exit status to RESULTS/NAME.status and its
# time in seconds to RESULTS/NAME.seconds.
#
# The i686 tree is laid at its own path on the guest's tmpfs (its programs
# and DLLs copied there, so they are read whole before they run, and every
# folder of it writable). Each wine runner of the tree (wine-run*.sh, wine64
# in a prefix of the tree) is replaced by one of 32-bit wine in the same
# prefix, and the prefixes ("wineprefix-testbed" for the testbed too) are
# writable overlays on the saved 32-bit prefix ($ZK_WINE32_PREFIX): nothing
# is created or restored. A runner that sets wine's null graphics driver in
# its prefix gets it set in the overlay.
set -u
plan="$1"
results="$2"
# shellcheck disable=SC1090
. "$plan"
mkdir -p "$results"

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }
mark() { echo "$1 $(elapsed "$start")" >>"$results/steps"; }
start=$(now)

# ---- the i686 tree on tmpfs -------------------------------------------------------------
mkdir -p /tmp/win32-source
mount --bind "$WIN32_TREE" /tmp/win32-source
mount -t tmpfs -o size=2g tmpfs "$WIN32_TREE"
(cd /tmp/win32-source && find . \( -name CMakeFiles -o -name 'wineprefix*' \) -prune -o \
   -type f \( -name '*.exe' -o -name '*.dll' -o -name testbed.txt \) -print0 |
   cpio -0 -pdm --quiet "$WIN32_TREE")
export WINESERVER=/usr/lib/wine/wineserver
overlay() {  # PREFIX: a writable overlay on the saved prefix
  local name
  name=$(basename "$1")
  mkdir -p "/tmp/overlay/$name/upper" "/tmp/overlay/$name/work" "$1"
  mount -t overlay overlay \
    -o "lowerdir=$ZK_WINE32_PREFIX,upperdir=/tmp/overlay/$name/upper,workdir=/tmp/overlay/$name/work" \
    "$1" || { echo "cannot lay the wine prefix $1" >&2; exit 1; }
}
prefixes=("$WIN32_TREE/wineprefix-testbed")
overlay "$WIN32_TREE/wineprefix-testbed"
for runner in /tmp/win32-source/wine-run*.sh; do
  [ -f "$runner" ] || continue
  name=$(basename "$runner")
  prefix=$(grep -o "$WIN32_TREE/wineprefix[^\"}]*" "$runner" | head -n 1)
  [ -n "$prefix" ] || { echo "no prefix in $runner" >&2; exit 1; }
  overlay "$prefix"
  prefixes+=("$prefix")
  cat >"$WIN32_TREE/$name" <<EOF
#!/bin/sh
# 32-bit wine in the wine32 guest, in the prefix of the tree's $name.
export WINEPREFIX="\${ZK_WINEPREFIX:-$prefix}"
export WINEARCH=win32
export WINEDEBUG="\${WINEDEBUG:--all}"
# No debugger at a crash: the program ends and its test fails.
export WINEDLLOVERRIDES="\${WINEDLLOVERRIDES:-mscoree,mshtml=;winedbg.exe=d}"
# On a display, wine's desktop is held open first (zk-desktop-keeper.exe),
# once per prefix and display, by whichever runner comes first (the keeper
# must not inherit the lock's descriptor, or it holds the lock for good).
keeper="$WIN32_TREE/tests/wine32/zk-desktop-keeper.exe"
if [ -n "\${DISPLAY:-}" ] && [ -f "\$keeper" ]; then
  state="\$WINEPREFIX.keeper\$(echo "\$DISPLAY" | tr -c '0-9\n' _)"
  (
    flock 8
    if ! { [ -f "\$state.ready" ] && kill -0 "\$(cat "\$state.pid" 2>/dev/null)" 2>/dev/null; }; then
      rm -f "\$state.ready"
      setsid /usr/lib/wine/wine "\$keeper" "Z:\$(echo "\$state.ready" | tr / '\\\\\\\\')" </dev/null >/dev/null 2>&1 8>&- &
      echo \$! >"\$state.pid"
      i=0
      while [ ! -f "\$state.ready" ] && [ \$i -lt 100 ]; do sleep 1; i=\$((i + 1)); done
    fi
  ) 8>"\$WINEPREFIX.keeper.lock"
fi
exec /usr/lib/wine/wine "\$@"
EOF
  chmod 755 "$WIN32_TREE/$name"
  # Written into the user's registry file, which the wine server reads when
  # it starts (a wine "reg add" would take minutes on the emulated CPU).
  if grep -q 'Graphics /d null' "$runner"; then
    printf '\n[Software\\\\Wine\\\\Drivers] 1700000000\n"Graphics"="null"\n' >>"$prefix/user.reg"
  fi
done
mark tree

run() {  # NAME DIR COMMAND...: one program, bounded, its record in RESULTS
  local name="$1" dir="$2" begin status
  shift 2
  echo "== $name"
  begin=$(now)
  (cd "$dir" && timeout -k 10 "$ZK_WINE32_PROGRAM_TIMEOUT" "$@") >"$results/$name.log" 2>&1 </dev/null
  status=$?
  elapsed "$begin" >"$results/$name.seconds"
  echo "$status" >"$results/$name.status"
  echo "   status $status, $(cat "$results/$name.seconds") s"
}

# ---- the i686 tests of the tree, one wine server per prefix for all ---------------------
for prefix in "${prefixes[@]:1}"; do
  WINEPREFIX="$prefix" "$WINESERVER" -p
done
while IFS=$'\t' read -r name dir words; do
  [ -n "$name" ] || continue
  # shellcheck disable=SC2086
  run "$name" "$dir" env $words
done <<<"$I686_TESTS"
for prefix in "${prefixes[@]:1}"; do
  WINEPREFIX="$prefix" "$WINESERVER" -k
done
mark i686

# ---- the native programs that drive the i686 testbed -----------------------------------
# The first window of 32-bit wine in a boot is slow: fontconfig builds its
# cache for i386 (the host's is for amd64) in the guest's /root, and wine's
# desktop starts. One window on a display of its own takes that before the
# drivers' messengers, whose answers have a deadline.
if [ -n "$DRIVERS" ]; then
  Xvfb :99 -nolisten tcp -screen 0 640x480x24 </dev/null >/dev/null 2>&1 &
  xvfb=$!
  sleep 2
  DISPLAY=:99 ZK_WINEPREFIX="$WIN32_TREE/wineprefix-testbed" timeout 600 \
    "$WIN32_TREE/wine-run.sh" cmd /c exit >/dev/null 2>&1 </dev/null
  WINEPREFIX="$WIN32_TREE/wineprefix-testbed" "$WINESERVER" -k
  WINEPREFIX="$WIN32_TREE/wineprefix-testbed" "$WINESERVER" -w
  kill "$xvfb"
  wait "$xvfb" 2>/dev/null
  mark warm-up
fi
export ZK_WINDOWS_TESTBED="$WIN32_TREE"
while IFS=$'\t' read -r name program args; do
  [ -n "$name" ] || continue
  # shellcheck disable=SC2086
  run "$name" /tmp "$program" $args
done <<<"$DRIVERS"
mark drivers
