#!/bin/sh
# Runs a Windows program under 64-bit Wine: wine-run.sh PREFIX PROGRAM [ARGS...]
# The prefix is created on first use, non-interactively and without a display;
# concurrent first calls (parallel ctest, test discovery) wait on one lock.
# wine-run.sh PREFIX --prepare only creates the prefix.
set -eu
if [ $# -lt 2 ]; then
  echo "usage: $0 PREFIX PROGRAM [ARGS...] | $0 PREFIX --prepare" >&2
  exit 2
fi
prefix=$1
shift

wine=${QORTECH64_WINE:-}
if [ -z "$wine" ]; then
  for candidate in /usr/lib/wine/wine64 "$(command -v wine64 || true)" "$(command -v wine || true)"; do
    if [ -n "$candidate" ] && [ -x "$candidate" ]; then
      wine=$candidate
      break
    fi
  done
fi
if [ -z "$wine" ]; then
  echo "wine-run.sh: no Wine found (install wine64)" >&2
  exit 127
fi
wineserver=$(dirname "$wine")/wineserver
[ -x "$wineserver" ] || wineserver=wineserver

unset DISPLAY WAYLAND_DISPLAY
export WINEPREFIX="$prefix" WINEARCH=win64 WINEDEBUG=-all WINELOADER="$wine"
# No Mono or Gecko installer prompts: the tests need neither.
export WINEDLLOVERRIDES="mscoree,mshtml="

if [ ! -f "$prefix/.qortech64-ready" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix/.qortech64-ready" ]; then
      # The wow64 half is absent with wine64 alone; wineboot says so and goes on.
      "$wine" wineboot --init >"$prefix.log" 2>&1 || true
      "$wineserver" -w
      if [ ! -f "$prefix/system.reg" ]; then
        echo "wine-run.sh: could not create the Wine prefix $prefix (see $prefix.log)" >&2
        exit 1
      fi
      touch "$prefix/.qortech64-ready"
    fi
  ) 9>"$prefix.lock"
fi

[ "$1" = --prepare ] && exit 0

# One server for the whole test run: a program started while the previous
# program's server is shutting down can die before it prints anything.
# (A second server for the same prefix refuses to start; that is fine.)
"$wineserver" -p30 >/dev/null 2>&1 || true

# A program that fails without a byte of output never started (every test
# program prints before it can fail): run it once more.
out=$(mktemp)
trap 'rm -f "$out"' EXIT
status=0
"$wine" "$@" >"$out" 2>&1 || status=$?
if [ "$status" -ne 0 ] && [ ! -s "$out" ]; then
  echo "wine-run.sh: $1 exited with $status before printing anything; running it again" >&2
  status=0
  "$wine" "$@" >"$out" 2>&1 || status=$?
fi
cat "$out"
exit "$status"
