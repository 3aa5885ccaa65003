#!/bin/sh
# An X display for the Windows testbed under wine. Starts Xvfb on a display
# number that Xvfb finds free itself (-displayfd: safe against parallel runs
# and against servers left behind) and writes that number as the first line
# of standard output. The display lives while standard input stays open: when
# the caller closes it, or ends in any way, the wine processes of $WINEPREFIX
# are ended through $WINESERVER (when both are set), and then Xvfb.
set -u

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>&1 </dev/null >/dev/null 2>&1 &
xvfb=$!
# Only Xvfb writes to the caller from here on: if it dies before it names its
# display, the caller reads the end of the stream at once.
exec >/dev/null

stop() {
  if [ -n "${WINEPREFIX:-}" ] && [ -n "${WINESERVER:-}" ] && [ -d "$WINEPREFIX" ]; then
    "$WINESERVER" -k >/dev/null 2>&1
    "$WINESERVER" -w >/dev/null 2>&1
  fi
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
  exit 0
}
trap stop HUP INT TERM

cat >/dev/null
stop
