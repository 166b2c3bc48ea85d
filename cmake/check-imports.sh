#!/bin/sh
# Fails when a Windows executable imports a DLL at load time that is not a
# known DLL. Known DLLs are always taken from the system folder; any other
# DLL would also be looked for beside the .exe, where a planted copy could
# stand, so the code loads such DLLs itself from the system folder only.
# Each executable must also import SetDefaultDllDirectories, its first call,
# which holds the libraries that system code loads at run time to the system
# folder as well.
# Usage: check-imports.sh OBJDUMP FILE...
set -eu
objdump=$1
shift
status=0
for file in "$@"; do
  imports=$("$objdump" -p "$file")
  for dll in $(printf '%s\n' "$imports" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z'); do
    case "$dll" in
      kernel32.dll|advapi32.dll|shell32.dll|msvcrt.dll) ;;
      *) echo "$file imports $dll, which is not a known DLL"; status=1 ;;
    esac
  done
  if ! printf '%s\n' "$imports" | grep -q '[[:space:]]SetDefaultDllDirectories$'; then
    echo "$file does not call SetDefaultDllDirectories"; status=1
  fi
done
exit $status
