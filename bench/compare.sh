#!/bin/bash
# Whole-process cost of one reading and upload over HTTPS, as on a rig:
# `BrackwenMonitor --background --once` against bench/curl-agent.sh, in
# alternating runs, both with the stand-in nvidia-smi (two GPUs) and
# brackwen-devserver serving HTTPS on loopback. Both validate the service's
# certificate against the system's full trust store, to which a test CA is
# added in a private mount namespace (scripts/with-test-ca.sh; needs root).
# Each run goes through brackwen_runstat: the monitor's own CPU time (children
# apart, from /proc/PID/schedstat), CPU time with children (user + system, as
# wait4 gives it), peak resident memory of the largest process, and wall time.
# Prints the means and the ratios.
# Usage: bench/compare.sh [runs of each, default 30]  (as root, after building the linux preset)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-30}
bin="$PWD/build/linux/bin"
[ -n "${BRACKWEN_TEST_CA:-}" ] || exec scripts/with-test-ca.sh - "$PWD/bench/compare.sh" "$@"
work=$(mktemp -d)
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  [ -n "${BRACKWEN_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
certs=$BRACKWEN_TEST_CA

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data"
export PATH="$bin/fake-smi:/usr/bin:/bin" FAKE_SMI_SCRIPT="simulate 2"
mkdir -p "$HOME"
"$bin/brackwen-devserver" --listen 127.0.0.1 --port 0 --cert "$certs/server.pem" --key "$certs/server.key" \
  --code BENCH-MONITOR --code BENCH-CURL </dev/null >"$work/server.txt" 2>&1 &
server_pid=$!
for _ in $(seq 100); do grep -q '^listening on ' "$work/server.txt" && break; sleep 0.1; done
url=$(sed -n 's/^listening on //p' "$work/server.txt" | head -1)
[ -n "$url" ] || { cat "$work/server.txt"; exit 1; }

printf 'BENCH-MONITOR\nn\n' | "$bin/BrackwenMonitorSetup" --server "$url" --once >/dev/null
curl -sS -H 'Content-Type: application/json' \
  --data-binary '{"action":"pair","agentVersion":"0.1.0","displayName":"curl rig","pairingCode":"BENCH-CURL"}' "$url" |
  sed -n 's/.*"token":"\([^"]*\)".*/\1/p' >"$work/token"
[ -s "$work/token" ] || { echo "pairing the script failed"; exit 1; }

# A failed run stops the benchmark: brackwen_runstat ends with the command's status.
for ((i = 0; i < runs; i++)); do
  "$bin/brackwen_runstat" --out "$work/monitor" "$bin/BrackwenMonitor" --background --once >/dev/null
  "$bin/brackwen_runstat" --out "$work/script" bench/curl-agent.sh "$url" "$work/token" >/dev/null
done

summary() {  # own total rss wall
  awk '{ o += $1; c += $2; w += $4; if ($3 > m) m = $3 } END { printf "%.1f %.1f %d %.1f\n", o / NR, c / NR, m, w / NR }' "$work/$1"
}
read -r mo mc mm mw <<<"$(summary monitor)"
read -r _ sc sm sw <<<"$(summary script)"
printf 'HTTPS, system roots (%s in the bundle) plus a test CA; means of %s runs each\n' \
  "$(grep -c BEGIN /etc/ssl/certs/ca-certificates.crt)" "$runs"
printf '%-28s %10s %14s %10s %14s\n' "" "own CPU" "CPU w/ child." "wall" "peak RSS"
printf '%-28s %10s %14s %10s %14s\n' "" "(ms)" "(ms)" "(ms)" "(KiB)"
printf '%-28s %10s %14s %10s %14s\n' "BrackwenMonitor --once" "$mo" "$mc" "$mw" "$mm"
printf '%-28s %10s %14s %10s %14s\n' "curl-agent.sh" "-" "$sc" "$sw" "$sm"
awk -v mo="$mo" -v mc="$mc" -v mw="$mw" -v mm="$mm" -v sc="$sc" -v sw="$sw" -v sm="$sm" 'BEGIN {
  printf "%-28s %10.2f %14.2f %10.2f %14.2f\n", "monitor / script", mo / sc, mc / sc, mw / sw, mm / sm }'
