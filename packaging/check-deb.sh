#!/usr/bin/env bash
# End-to-end check of the .deb: its control data and files, lintian, and the
# packaged executables run from a root that the package is extracted into,
# paired with brackwen-devserver.
# Usage: packaging/check-deb.sh DEB BIN_DIR
#   BIN_DIR: the linux build's bin/ (brackwen-devserver, fake-smi/nvidia-smi)
set -euo pipefail
deb=$(realpath "$1")
bin=$(realpath "$2")
work=$(mktemp -d /tmp/brackwen-deb.XXXXXX)
server_pid=""
cleanup() {
  # The monitor that setup started runs in a session of its own.
  for exe in /proc/[0-9]*/exe; do
    if [ "$(readlink "$exe" 2>/dev/null)" = "$work/root/usr/bin/BrackwenMonitor" ]; then
      pid=${exe#/proc/}
      kill "${pid%/exe}" 2>/dev/null || true
    fi
  done
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "$0")/check-common.sh"

echo "-- control data"
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = brackwen-monitor ] || fail "Package is $(field Package)"
[ "$(field Version)" = 0.1.0 ] || fail "Version is $(field Version)"
[ "$(field Architecture)" = amd64 ] || fail "Architecture is $(field Architecture)"
info=$(dpkg-deb --info "$deb")
depends=$(sed -n 's/^ Depends: //p' <<<"$info")
echo "Depends: $depends"
names=$(sed 's/ *([^)]*)//g; s/, */\n/g' <<<"$depends")
# The C++ runtime is linked in statically, so the shared libraries are these.
for lib in libc6 libcurl4 libsodium23; do
  grep -qxF "$lib" <<<"$names" || fail "Depends lacks $lib"
done

echo "-- files"
expected="./usr/bin/BrackwenMonitor
./usr/bin/BrackwenMonitorSetup
./usr/share/doc/brackwen-monitor/README.md
./usr/share/doc/brackwen-monitor/changelog.gz
./usr/share/doc/brackwen-monitor/copyright
./usr/share/man/man1/BrackwenMonitor.1.gz
./usr/share/man/man1/BrackwenMonitorSetup.1.gz"
files=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sort)
[ "$files" = "$expected" ] || fail "files differ from the expected list:
$(diff <(echo "$expected") <(echo "$files") || true)"

echo "-- apt accepts it (simulated install)"
apt-get install --simulate --no-install-recommends "$deb" >"$work/apt.out" 2>&1 || {
  cat "$work/apt.out"
  fail "apt-get install --simulate"
}

echo "-- lintian"
# Every tag is shown, down to the pedantic ones; errors and warnings fail.
status=0
lintian --fail-on error,warning --info --pedantic "$deb" >"$work/lintian.out" 2>&1 || status=$?
grep -v 'running with root privileges' "$work/lintian.out" || true
((status == 0)) || fail "lintian reports errors or warnings"

echo "-- the packaged setup pairs and starts the packaged monitor"
dpkg -x "$deb" "$work/root"
"$work/root/usr/bin/BrackwenMonitor" --version | grep -qx "0.1.0" || fail "--version"
startDevserver "$bin/brackwen-devserver" DEB-CHECK "$work/server.out"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
export PATH="$bin/fake-smi:$PATH" FAKE_SMI_SCRIPT="simulate 2"
mkdir -p "$HOME"
printf 'DEB-CHECK\nY\n' | "$work/root/usr/bin/BrackwenMonitorSetup" --server "$url" >"$work/setup.out" 2>&1 ||
  fail "setup failed: $(cat "$work/setup.out")"
for line in "Rig paired successfully." "Windows startup enabled for this user." \
  "Monitor is running in the background. Logs are stored in your local BrackwenMonitor folder."; do
  grep -qF "$line" "$work/setup.out" || fail "setup did not print \"$line\": $(cat "$work/setup.out")"
done
unit=$XDG_CONFIG_HOME/systemd/user/BrackwenMonitor.service
grep -qxF "ExecStart=\"$work/root/usr/bin/BrackwenMonitor\" \"--background\"" "$unit" ||
  fail "the unit does not start the packaged monitor: $(grep ExecStart "$unit")"
[ "$(readlink "$XDG_CONFIG_HOME/systemd/user/default.target.wants/BrackwenMonitor.service")" = "$unit" ] ||
  fail "the unit is not enabled for default.target"
log=$XDG_CONFIG_HOME/BrackwenMonitor/monitor.log
for _ in $(seq 120); do
  grep -q "uploaded telemetry: 2 GPU(s)" "$log" 2>/dev/null && break
  sleep 0.5
done
grep -q "uploaded telemetry: 2 GPU(s)" "$log" 2>/dev/null || fail "the packaged monitor uploaded nothing; log: $(cat "$log" 2>/dev/null)"
curl -fsS "${page}api/state" | grep -q '"uploads":[1-9]' || fail "the service counted no upload"
echo "deb check: passed"
