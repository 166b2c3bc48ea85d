#!/bin/sh
# Makes a fresh Wine prefix. With "start" its wineserver then keeps running
# until "stop": a wineserver that exits when its last client ends can do so
# just as the next test's client connects, which then dies with
# "wine client error:0: recvmsg: Connection reset by peer"; one server kept for
# a whole test run leaves no such moment.
# Usage: wine-prefix.sh [start|stop] WINE64 PREFIX
set -eu
mode=fresh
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
[ "$mode" = start ] || exit 0
"$wineserver" -p </dev/null >/dev/null 2>&1
# Wine's own services live as long as that server. Started here, they hold no
# test's output open (CTest waits for a test's output to close).
"$wine64" wineboot </dev/null >/dev/null 2>&1
