#!/usr/bin/env bash
# End-to-end check of the Windows installer under Wine, in a fresh prefix:
# silent install into %LocalAppData%\Programs\BrackwenMonitor, setup from the
# installed folder pairs with brackwen-devserver, writes the Run value for the
# installed monitor and starts it; silent uninstall removes the startup entry,
# ends the monitor and leaves no installed file, shortcut or registry entry.
# The installed files, the installer and the .zip are read as Windows reads
# them (check-windows-exe.py): version information equal to what --version
# prints, manifest, icon, and with CA.pem an Authenticode signature on each
# (the uninstaller included). Then a portable copy of the programs, with its
# monitor running and its Run value: install (with /D= naming the portable
# folder) and uninstall leave the copy, its monitor and its Run value alone.
# Usage: packaging/check-windows-installer.sh INSTALLER WINDOWS_BIN_DIR LINUX_BIN_DIR [CA.pem [ZIP]]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
installer=$(realpath "$1")
winbin=$(realpath "$2")
bin=$(realpath "$3")
ca=${4:+$(realpath "$4")}
zip=${5:+$(realpath "$5")}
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
# The host's view of this prefix's monitors started from the Windows folder
# $1: their process ids, one a line (Wine shows a Windows process's command
# line to the host; other prefixes on the machine may run the same paths).
monitorsIn() {
  local pattern pid
  pattern=$(sed 's/[][\\.^$*]/./g' <<<"$1\\BrackwenMonitor.exe")
  for pid in $(pgrep -f "^$pattern "); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && echo "$pid"
  done
  true
}
uploadCount() { curl -fsS "${page}api/state" | grep -o '"uploads":[0-9]*' | head -n 1 | cut -d: -f2; }
# Waits until the service has more than $1 uploads.
waitForUploadsAbove() {
  local n
  for _ in $(seq 180); do
    n=$(uploadCount)
    [ "${n:-0}" -gt "$1" ] && return 0
    sleep 0.5
  done
  return 1
}

echo "-- fresh Wine prefix"
"$(dirname "$here")/cmake/wine-prefix.sh" "$wine64" "$WINEPREFIX"
user=$(ls "$WINEPREFIX/drive_c/users" | grep -vx Public | head -n 1)
profile=$WINEPREFIX/drive_c/users/$user
folder=$profile/AppData/Local/Programs/BrackwenMonitor
winFolder="C:\\users\\$user\\AppData\\Local\\Programs\\BrackwenMonitor"
startMenu=$profile/AppData/Roaming/Microsoft/Windows/Start\ Menu/Programs/Brackwen\ Monitor

echo "-- silent install"
wine "$installer" /S || fail "the installer failed"
for f in BrackwenMonitorSetup.exe BrackwenMonitor.exe README.txt README.md Uninstall.exe; do
  [ -f "$folder/$f" ] || fail "not installed: $f"
done
[ -f "$startMenu/Brackwen Monitor setup.lnk" ] || fail "no Start-menu entry for setup"
uninstallKey | grep -qF "\"$winFolder\\Uninstall.exe\" /S" || fail "no quiet uninstall entry: $(uninstallKey)"

echo "-- the installed files as Windows reads them"
version=$(wine "$winFolder\\BrackwenMonitorSetup.exe" --version | tr -d '\r')
monitorVersion=$(wine "$winFolder\\BrackwenMonitor.exe" --version | tr -d '\r')
[ "$monitorVersion" = "$version" ] || fail "the two programs print versions $version and $monitorVersion"
/usr/bin/python3 "$here/check-windows-exe.py" --version "$version" ${ca:+--ca "$ca"} "$installer" ${zip:+"$zip"} \
  "$folder/BrackwenMonitor.exe" "$folder/BrackwenMonitorSetup.exe" "$folder/Uninstall.exe" ||
  fail "the Windows executables"
if [ -n "$ca" ]; then
  if /usr/bin/python3 "$here/check-windows-exe.py" --version "$version" --ca "$ca" \
    "$winbin/BrackwenMonitor.exe" >"$work/unsigned.out"; then
    fail "the check passed the unsigned build of BrackwenMonitor.exe"
  fi
  grep -qF "not signed" "$work/unsigned.out" || fail "the unsigned build failed for another reason: $(cat "$work/unsigned.out")"
fi

echo "-- setup from the installed folder pairs"
startDevserver "$bin/brackwen-devserver" NSIS-CHECK "$work/server.out"
fakeSMI="Z:$(sed 's|/|\\|g' <<<"$winbin/fake-smi")"
printf 'NSIS-CHECK\r\nY\r\n' | WINEPATH="$fakeSMI" FAKE_SMI_SCRIPT="simulate 2" \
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

echo "-- silent update while the monitor runs"
before=$(monitorsIn "$winFolder")
[ "$(wc -l <<<"$before")" = 1 ] || fail "want one installed monitor, found: $before"
# The monitor it starts again inherits its environment: the stand-in nvidia-smi.
WINEPATH="$fakeSMI" FAKE_SMI_SCRIPT="simulate 2" wine "$installer" /S || fail "the update failed"
after=""
for _ in $(seq 60); do
  after=$(monitorsIn "$winFolder")
  [ -n "$after" ] && [ "$after" != "$before" ] && break
  sleep 0.5
done
[ -n "$after" ] && [ "$(wc -l <<<"$after")" = 1 ] && [ "$after" != "$before" ] ||
  fail "the update did not end the monitor and start one again: before $before, after $after"
waitForUploadsAbove "$(uploadCount)" || fail "the monitor started again by the update uploads nothing"
[ "$(monitorsIn "$winFolder")" = "$after" ] || fail "the monitor started again by the update ended"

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

echo "-- a portable copy: its monitor runs and its Run value starts it"
portable=$WINEPREFIX/drive_c/portable
mkdir -p "$portable"
cp "$winbin/BrackwenMonitor.exe" "$winbin/BrackwenMonitorSetup.exe" "$portable/"
printf 'My own notes.\r\n' >"$portable/README.txt"
(cd "$portable" && sha256sum BrackwenMonitor.exe BrackwenMonitorSetup.exe README.txt) >"$work/portable.sha256"
printf 'REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run]\r\n"BrackwenMonitor"="\\"C:\\\\portable\\\\BrackwenMonitor.exe\\" --background"\r\n' \
  >"$work/portable.reg"
wine regedit /S "Z:$(sed 's|/|\\|g' <<<"$work/portable.reg")" || fail "regedit failed"
portableRun='REG_SZ    "C:\portable\BrackwenMonitor.exe" --background'
runValue | grep -qF "$portableRun" || fail "the portable Run value was not written: $(runValue)"
# The rig is paired: setup asks nothing and starts the monitor beside it.
WINEPATH="$fakeSMI" FAKE_SMI_SCRIPT="simulate 2" wine 'C:\portable\BrackwenMonitorSetup.exe' --server "$url" \
  </dev/null >"$work/portable.out" 2>&1 || fail "portable setup failed: $(cat "$work/portable.out")"
portablePid=""
for _ in $(seq 60); do
  portablePid=$(monitorsIn 'C:\portable')
  [ -n "$portablePid" ] && break
  sleep 0.5
done
[ -n "$portablePid" ] || fail "the portable monitor did not start: $(cat "$work/portable.out")"
# The portable copy is left as it was: its files, its monitor, its Run value.
portableIntact() {
  (cd "$portable" && sha256sum --quiet -c "$work/portable.sha256") || fail "$1 changed the portable folder"
  [ "$(monitorsIn 'C:\portable')" = "$portablePid" ] || fail "$1 ended the portable monitor"
  runValue | grep -qF "$portableRun" || fail "$1 changed the portable Run value: $(runValue)"
  local n
  n=$(uploadCount)
  waitForUploadsAbove "${n:-0}" || fail "the portable monitor uploads nothing after $1"
}

echo "-- install with /D= naming the portable folder"
wine "$installer" /S '/D=C:\portable' || fail "the installer failed"
[ -f "$folder/BrackwenMonitor.exe" ] || fail "/D= moved the install folder"
portableIntact "install"

echo "-- uninstall beside the portable copy"
wine "$winFolder\\Uninstall.exe" /S || fail "the uninstaller failed"
# The uninstaller goes on from a copy of itself.
for _ in $(seq 120); do
  [ -e "$folder" ] || break
  sleep 0.5
done
[ ! -e "$folder" ] || fail "files left: $(ls -A "$folder")"
for _ in $(seq 60); do
  [ -z "$(uninstallKey)" ] && break
  sleep 0.5
done
[ -z "$(uninstallKey)" ] || fail "the uninstall entry is left"
portableIntact "uninstall"
echo "windows installer check: passed"
