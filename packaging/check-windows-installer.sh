#!/usr/bin/env bash
# End-to-end check of the Windows installer under Wine, in a fresh prefix:
# silent install into %LocalAppData%\Programs\BrackwenMonitor, setup from the
# installed folder pairs with brackwen-devserver, writes the Run value for the
# installed monitor and starts it; silent uninstall removes the logon entry,
# ends the monitor and leaves no installed file, shortcut or registry entry.
# Usage: packaging/check-windows-installer.sh INSTALLER WINDOWS_BIN_DIR LINUX_BIN_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
installer=$(realpath "$1")
winbin=$(realpath "$2")
bin=$(realpath "$3")
wine64=${BRACKWEN_WINE64:-/usr/lib/wine/wine64}
wineserver=$(dirname "$wine64")/wineserver
work=$(mktemp -d /tmp/brackwen-nsis.XXXXXX)
# No Mono or Gecko prompts, and no menu entries on the host for the shortcuts.
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
server_pid=""
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "$0")/check-common.sh"
wine() { timeout 300 "$wine64" "$@"; }
# The values that reg finds (it reports a missing one on standard output).
regValues() { wine reg query "$@" 2>/dev/null | tr -d '\r' | grep -F '    REG_' || true; }
runValue() { regValues 'HKCU\Software\Microsoft\Windows\CurrentVersion\Run' /v BrackwenMonitor; }
uninstallKey() { regValues 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\BrackwenMonitor'; }

echo "-- fresh Wine prefix"
"$(dirname "$here")/cmake/wine-prefix.sh" "$wine64" "$WINEPREFIX"
user=$(ls "$WINEPREFIX/drive_c/users" | grep -vx Public | head -n 1)
profile=$WINEPREFIX/drive_c/users/$user
folder=$profile/AppData/Local/Programs/BrackwenMonitor
winFolder="C:\\users\\$user\\AppData\\Local\\Programs\\BrackwenMonitor"
startMenu=$profile/AppData/Roaming/Microsoft/Windows/Start\ Menu/Programs/Brackwen\ Monitor

echo "-- silent install"
wine "$installer" /S || fail "the installer failed"
for f in BrackwenMonitorSetup.exe BrackwenMonitor.exe README.txt Uninstall.exe; do
  [ -f "$folder/$f" ] || fail "not installed: $f"
done
[ -f "$startMenu/Brackwen Monitor setup.lnk" ] || fail "no Start-menu entry for setup"
uninstallKey | grep -qF "\"$winFolder\\Uninstall.exe\" /S" || fail "no quiet uninstall entry: $(uninstallKey)"

echo "-- setup from the installed folder pairs"
startDevserver "$bin/brackwen-devserver" NSIS-CHECK "$work/server.out"
fakeSMI="Z:$(sed 's|/|\\|g' <<<"$winbin/fake-smi")"
printf 'NSIS-CHECK\r\nY\r\n' | WINEPATH="$fakeSMI" FAKE_SMI_SIMULATE=2 \
  wine "$winFolder\\BrackwenMonitorSetup.exe" --server "$url" >"$work/setup.out" 2>&1 ||
  fail "setup failed: $(cat "$work/setup.out")"
grep -qF "Rig paired successfully." "$work/setup.out" || fail "not paired: $(cat "$work/setup.out")"
expected="\"$winFolder\\BrackwenMonitor.exe\" --background"
runValue | grep -qF "REG_SZ    $expected" || fail "the Run value is not the installed monitor: $(runValue)"
uploads=0
for _ in $(seq 180); do
  uploads=$(curl -fsS "${page}api/state" | grep -o '"uploads":[0-9]*' | head -n 1 | cut -d: -f2)
  [ "${uploads:-0}" -ge 1 ] && break
  sleep 0.5
done
[ "${uploads:-0}" -ge 1 ] || fail "the installed monitor uploaded nothing"

echo "-- silent uninstall while the monitor runs"
wine "$winFolder\\Uninstall.exe" /S || fail "the uninstaller failed"
# The uninstaller goes on from a copy of itself; every process of the prefix,
# the monitor among them, must come to an end.
timeout 120 "$wineserver" -w || fail "a process of the prefix is still running after the uninstall"
[ ! -e "$folder" ] || fail "files left: $(ls -A "$folder")"
[ ! -e "$startMenu" ] || fail "Start-menu entries left: $(ls -A "$startMenu")"
[ -z "$(runValue)" ] || fail "the Run value is left: $(runValue)"
[ -z "$(uninstallKey)" ] || fail "the uninstall entry is left"
[ -f "$profile/AppData/Roaming/BrackwenMonitor/config.json" ] || fail "the rig's credential went with the program"
echo "windows installer check: passed"
