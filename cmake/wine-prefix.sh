#!/bin/sh
# Makes a fresh Wine prefix for a test run. Usage: wine-prefix.sh WINE64 PREFIX
set -eu
wine64=$1 prefix=$2
rm -rf "$prefix"
mkdir -p "$prefix"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
"$wine64" wineboot --init >/dev/null 2>&1
# Let the prefix's wineserver settle so that the tests start from a saved registry.
"$(dirname "$wine64")/wineserver" -w 2>/dev/null || true
test -f "$prefix/system.reg"
