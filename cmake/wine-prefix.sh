#!/bin/sh
# Makes a fresh Wine prefix for a test run ("start", the default), or ends
# what still runs in it ("stop").
# Usage: wine-prefix.sh [start|stop] WINE64 PREFIX
set -eu
mode=start
case "$1" in start | stop) mode=$1; shift ;; esac
wine64=$1 prefix=$2
wineserver="$(dirname "$wine64")/wineserver"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ -d "$prefix" ]; then "$wineserver" -k 2>/dev/null || true; fi
[ "$mode" = stop ] && exit 0
rm -rf "$prefix"
mkdir -p "$prefix"
"$wine64" wineboot --init >/dev/null 2>&1
# Let the prefix's wineserver settle so that the tests start from a saved registry.
"$wineserver" -w 2>/dev/null || true
test -f "$prefix/system.reg"
