#!/bin/bash
# The running monitor, cycle by cycle: `BrackwenMonitor --background` at the
# 5-second minimum interval uploads over HTTPS to brackwen-devserver on
# loopback (stand-in nvidia-smi, two GPUs; the system's trust store plus a test
# CA in a private mount namespace, see scripts/with-test-ca.sh; needs root), in
# two modes: the service keeps the connection between cycles (idle time-out
# 60 s), and the service closes it after every reply (--idle-timeout 0), so
# that every cycle reconnects, as at the default 60-second interval against
# most services. After each logged upload it reads, from outside:
#   CPU    the monitor's own CPU time for that cycle (all its threads, from
#          /proc/PID/task/*/schedstat; nvidia-smi's runs are not in it)
#   anon   anonymous memory (heap and stacks), Anonymous in /proc/PID/smaps_rollup
#   RSS    VmRSS in /proc/PID/status (library pages counted in full)
#   fds    open descriptors
# Cycle 1 includes start-up. Prints every cycle, then the mean CPU of cycles
# 2 and on.
# Usage: bench/loop.sh [cycles per mode, default 20]  (as root, after building the linux preset)
set -euo pipefail
cd "$(dirname "$0")/.."
cycles=${1:-20}
bin="$PWD/build/linux/bin"
[ -n "${BRACKWEN_TEST_CA:-}" ] || exec scripts/with-test-ca.sh - "$PWD/bench/loop.sh" "$@"
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
export PATH="$bin/fake-smi:/usr/bin:/bin" FAKE_SMI_SCRIPT="simulate 2"

taskCPU() {  # ns of all threads of $1
  local sum=0 ns
  for f in /proc/"$1"/task/*/schedstat; do read -r ns _ <"$f" && sum=$((sum + ns)); done
  echo "$sum"
}

uploads() { grep -c 'uploaded telemetry' "$1" || true; }

run() {  # mode name, idle time-out
  local name=$1 idle=$2 home="$work/$1"
  export HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data"
  mkdir -p "$home"
  "$bin/brackwen-devserver" --listen 127.0.0.1 --port 0 --cert "$BRACKWEN_TEST_CA/server.pem" \
    --key "$BRACKWEN_TEST_CA/server.key" --interval 5 --idle-timeout "$idle" --code "LOOP-$name" \
    </dev/null >"$home/server.txt" 2>&1 &
  local server=$!
  pids+=("$server")
  for _ in $(seq 100); do grep -q '^listening on ' "$home/server.txt" && break; sleep 0.1; done
  local url
  url=$(sed -n 's/^listening on //p' "$home/server.txt" | head -1)
  printf 'LOOP-%s\nn\n' "$name" | "$bin/BrackwenMonitorSetup" --server "$url" --once >/dev/null
  local log="$XDG_CONFIG_HOME/BrackwenMonitor/monitor.log"
  local before
  before=$(uploads "$log")
  "$bin/BrackwenMonitor" --background &
  local pid=$!
  pids+=("$pid")
  echo "== $name: service idle time-out $idle s ($url)"
  printf '%6s %9s %10s %10s %4s\n' cycle "CPU (ms)" "anon (KiB)" "RSS (KiB)" fds
  local last=0 seen=0 cpu ms anon rss fds
  while [ "$seen" -lt "$cycles" ]; do
    sleep 0.05
    kill -0 "$pid" 2>/dev/null || { echo "the monitor ended"; tail -3 "$log"; exit 1; }
    local now
    now=$(($(uploads "$log") - before))
    [ "$now" -gt "$seen" ] || continue
    if grep -q 'upload failed\|telemetry unavailable' "$log"; then echo "a cycle failed:"; tail -3 "$log"; exit 1; fi
    seen=$now
    cpu=$(taskCPU "$pid")
    ms=$(awk -v d=$((cpu - last)) 'BEGIN { printf "%.2f", d / 1e6 }')
    last=$cpu
    anon=$(awk '/^Anonymous:/ { print $2 }' /proc/"$pid"/smaps_rollup)
    rss=$(awk '/^VmRSS:/ { print $2 }' /proc/"$pid"/status)
    fds=$(($(ls /proc/"$pid"/fd | wc -l)))
    printf '%6d %9s %10s %10s %4s\n' "$seen" "$ms" "$anon" "$rss" "$fds"
    [ "$seen" -gt 1 ] && echo "$ms" >>"$work/$name.cpu"
  done
  kill "$pid" "$server"
  wait "$pid" "$server" 2>/dev/null || true
  awk -v n="$name" '{ s += $1; if (NR == 1 || $1 < lo) lo = $1; if ($1 > hi) hi = $1 }
    END { printf "%s: CPU per cycle after the first: mean %.2f ms, min %.2f, max %.2f (%d cycles)\n", n, s / NR, lo, hi, NR }' \
    "$work/$name.cpu"
}

run kept 60
run closed 0
