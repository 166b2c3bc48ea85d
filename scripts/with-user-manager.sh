#!/bin/bash
# Runs a command beside a real systemd user manager of its own: in a private
# mount namespace with a fresh /run (so that /run/systemd/system tells
# "systemd --user" that it may run), the manager starts with a temporary HOME,
# XDG_CONFIG_HOME and XDG_RUNTIME_DIR, and the command gets the same, so that
# "systemctl --user" reaches that manager and it reads the units that the
# command writes. Nothing outside the namespace changes. Needs root and
# systemd; otherwise it exits with status 77 (a skip, to CTest).
# The command finds the manager's home in $BRACKWEN_USER_MANAGER_HOME.
# Usage: scripts/with-user-manager.sh COMMAND [ARG...]
set -euo pipefail
[ "$#" -ge 1 ] || { echo "usage: $0 COMMAND [ARG...]" >&2; exit 2; }
skip() { echo "$0: skipped: $*" >&2; exit 77; }
[ "$(id -u)" = 0 ] || skip "needs root (unshare -m and a mount of /run)"
manager=/usr/lib/systemd/systemd
[ -x "$manager" ] && command -v systemctl >/dev/null || skip "systemd is not installed"
if [ -z "${BRACKWEN_USER_MANAGER_NS:-}" ]; then
  status=0
  env BRACKWEN_USER_MANAGER_NS=1 unshare -m --propagation private "$0" "$@" || status=$?
  exit "$status"
fi
unset BRACKWEN_USER_MANAGER_NS
mount -t tmpfs -o mode=0755 tmpfs /run
mkdir -p /run/systemd/system
dir=$(mktemp -d /tmp/brackwen-user-manager.XXXXXX)
pid=""
cleanup() {
  if [ -n "$pid" ]; then
    # The manager stops its units when it is told to end.
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
mkdir -p "$dir/home/.config" "$dir/home/.local/share" "$dir/run"
chmod 0700 "$dir/home" "$dir/run"
export HOME="$dir/home" XDG_CONFIG_HOME="$dir/home/.config" XDG_DATA_HOME="$dir/home/.local/share"
export XDG_RUNTIME_DIR="$dir/run"
unset DBUS_SESSION_BUS_ADDRESS
"$manager" --user --log-target=console >"$dir/manager.log" 2>&1 &
pid=$!
for _ in $(seq 100); do
  case "$(systemctl --user is-system-running 2>/dev/null)" in running | degraded) break ;; esac
  kill -0 "$pid" 2>/dev/null || { cat "$dir/manager.log" >&2; skip "systemd --user did not start"; }
  sleep 0.2
done
case "$(systemctl --user is-system-running 2>/dev/null)" in
  running | degraded) ;;
  *) cat "$dir/manager.log" >&2; skip "systemd --user did not come up within 20 seconds" ;;
esac
export BRACKWEN_USER_MANAGER_HOME="$HOME"
status=0
"$@" || status=$?
exit "$status"
