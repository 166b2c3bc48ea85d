#!/bin/sh
# Starts or stops tools/hostile-service (the Linux build) for the Windows
# tests. Usage: hostile-fixture.sh start|stop PROGRAM STATE_FOLDER
# "start" writes its two origins to STATE_FOLDER.txt.
set -eu
action=$1 program=$2 state=$3
case $action in
start)
  if [ ! -x "$program" ]; then
    echo "hostile-service not found at $program: build the linux preset first" >&2
    exit 1
  fi
  mkdir -p "$state"
  rm -f "$state.txt"
  setsid "$program" </dev/null >"$state/output.txt" 2>&1 &
  echo $! >"$state/pid"
  for _ in $(seq 200); do
    if grep -q '^service ' "$state/output.txt"; then
      cp "$state/output.txt" "$state.txt"
      exit 0
    fi
    sleep 0.05
  done
  echo "hostile-service did not start:" >&2
  cat "$state/output.txt" >&2
  exit 1
  ;;
stop)
  if [ -f "$state/pid" ]; then
    kill "$(cat "$state/pid")" 2>/dev/null || true
    rm -f "$state/pid"
  fi
  ;;
esac
