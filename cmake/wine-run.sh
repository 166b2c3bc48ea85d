#!/bin/sh
# Runs a Windows program under Wine: the CMake crosscompiling emulator of the
# windows preset. WINEPREFIX and BRACKWEN_WINE64 come from the test's environment.
set -eu
: "${WINEDEBUG:=-all}"
export WINEDEBUG
# No Mono or Gecko installer prompts in a fresh prefix.
export WINEDLLOVERRIDES="mscoree,mshtml="
exec "${BRACKWEN_WINE64:-/usr/lib/wine/wine64}" "$@"
