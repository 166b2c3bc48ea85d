#!/bin/bash
# Whole-process cost of one reading and upload: `BrackwenMonitor --background
# --once` against bench/curl-agent.sh, in alternating runs, both with the
# stand-in nvidia-smi (two GPUs) and brackwen-devserver on loopback.
# Reports the mean wall time, CPU time (user + system, children included) and
# peak resident memory (of the largest process of the run) as /usr/bin/time
# measures them, and the ratios.
# Usage: bench/compare.sh [runs of each, default 30]  (after building the linux preset)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-30}
bin="$PWD/build/linux/bin"
work=$(mktemp -d)
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data"
export PATH="$bin/fake-smi:/usr/bin:/bin" FAKE_SMI_SIMULATE=2
mkdir -p "$HOME"
"$bin/brackwen-devserver" --listen 127.0.0.1 --port 0 --code BENCH-MONITOR --code BENCH-CURL \
  </dev/null >"$work/server.txt" 2>&1 &
server_pid=$!
for _ in $(seq 100); do grep -q '^listening on ' "$work/server.txt" && break; sleep 0.1; done
url=$(sed -n 's/^listening on //p' "$work/server.txt" | head -1)
[ -n "$url" ] || { cat "$work/server.txt"; exit 1; }

printf 'BENCH-MONITOR\nn\n' | "$bin/BrackwenMonitorSetup" --server "$url" --once >/dev/null
curl -sS -H 'Content-Type: application/json' \
  --data-binary '{"action":"pair","agentVersion":"0.1.0","displayName":"curl rig","pairingCode":"BENCH-CURL"}' "$url" |
  sed -n 's/.*"token":"\([^"]*\)".*/\1/p' >"$work/token"
[ -s "$work/token" ] || { echo "pairing the script failed"; exit 1; }

measure() {  # name, command...: appends "wall user sys maxrss_kib" to $work/name
  local name=$1
  shift
  /usr/bin/time -f '%e %U %S %M' -o "$work/one" "$@" >/dev/null
  cat "$work/one" >>"$work/$name"
}
for ((i = 0; i < runs; i++)); do
  measure monitor "$bin/BrackwenMonitor" --background --once
  measure script bench/curl-agent.sh "$url" "$work/token"
done

summary() {
  awk '{ w += $1; c += $2 + $3; if ($4 > m) m = $4 } END { printf "%.1f %.1f %d\n", w / NR * 1000, c / NR * 1000, m }' "$work/$1"
}
read -r mw mc mm <<<"$(summary monitor)"
read -r sw sc sm <<<"$(summary script)"
printf '%-28s %12s %12s %14s\n' "$runs runs each" "wall (ms)" "CPU (ms)" "peak RSS (KiB)"
printf '%-28s %12s %12s %14s\n' "BrackwenMonitor --once" "$mw" "$mc" "$mm"
printf '%-28s %12s %12s %14s\n' "curl-agent.sh" "$sw" "$sc" "$sm"
awk -v mw="$mw" -v sw="$sw" -v mc="$mc" -v sc="$sc" -v mm="$mm" -v sm="$sm" 'BEGIN {
  printf "%-28s %12.2f %12.2f %14.2f\n", "monitor / script", mw / sw, (sc > 0 ? mc / sc : 0), mm / sm }'
