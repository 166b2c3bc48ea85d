#!/bin/bash
# Peak resident memory of `BrackwenMonitor --background --once` when nvidia-smi
# prints hostile output just under the 16 MiB output cap: one record of
# millions of empty fields, one huge quoted field, seven fields of over 2 MB,
# a quoted field of millions of line breaks. Each run fails with the system's
# message; the script fails when any run reaches 64 MiB or takes over 10 s.
# Usage: bench/faulty-smi-memory.sh  (after building the linux preset)
set -euo pipefail
cd "$(dirname "$0")/.."
bin="$PWD/build/linux/bin"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data"
export PATH="$bin/fake-smi:/usr/bin:/bin"
mkdir -p "$HOME"

# The hostile outputs, each within the cap.
cap=$((16 * 1024 * 1024 - 16))
python3 - "$work" "$cap" <<'PY'
import sys
work, cap = sys.argv[1], int(sys.argv[2])
each = (cap - 20) // 5
outputs = {
    "commas": b"," * cap,
    "quoted": b'"' + b"x" * (cap - 4) + b'",\n',
    "seven-fields": b",".join([b"GPU-a", b"n"] + [b"9" * each] * 5) + b"\n",
    "quoted-lines": b'"' + b"\n" * (cap - 2) + b'"',
    "control-bytes": b"GPU-a,n,\"" + b"\x01" * (cap - 40) + b"\",0,,,\n",
}
for name, data in outputs.items():
    assert len(data) <= 16 * 1024 * 1024, name
    open(f"{work}/{name}.csv", "wb").write(data)
PY

# Pair once; then the service stops, and each run fails at its reading, before
# any upload.
"$bin/brackwen-devserver" --listen 127.0.0.1 --port 0 --code BENCH-FAULTY </dev/null >"$work/server.txt" 2>&1 &
server_pid=$!
for _ in $(seq 100); do grep -q '^listening on ' "$work/server.txt" && break; sleep 0.1; done
url=$(sed -n 's/^listening on //p' "$work/server.txt" | head -1)
FAKE_SMI_SCRIPT="simulate 1" sh -c "printf 'BENCH-FAULTY\nn\n' | '$bin/BrackwenMonitorSetup' --server '$url' --once >/dev/null"
kill "$server_pid"; wait "$server_pid" 2>/dev/null || true

failed=0
printf '%-16s %10s %10s  %s\n' output "peak KiB" "wall s" "message"
for name in commas quoted seven-fields quoted-lines control-bytes; do
  FAKE_SMI_SCRIPT="replay 0 $work/$name.csv" /usr/bin/time -f '%M %e' -o "$work/time" \
    "$bin/BrackwenMonitor" --background --once 2>"$work/err" >/dev/null || true
  read -r kib wall < <(tail -n 1 "$work/time")
  printf '%-16s %10s %10s  %s\n' "$name" "$kib" "$wall" "$(head -c 100 "$work/err")"
  if ((kib >= 64 * 1024)) || awk -v w="$wall" 'BEGIN { exit !(w > 10) }'; then failed=1; fi
done
exit $failed
