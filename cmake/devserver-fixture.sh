#!/bin/sh
# Starts or stops brackwen-devserver on a free loopback port for the Windows
# tests. Usage: devserver-fixture.sh start|stop DEVSERVER STATE_FOLDER
# "start" writes the monitor API URL to STATE_FOLDER.url.
set -eu
action=$1 devserver=$2 state=$3
case $action in
start)
  if [ ! -x "$devserver" ]; then
    echo "brackwen-devserver not found at $devserver: build the linux preset first" >&2
    exit 1
  fi
  mkdir -p "$state"
  rm -f "$state.url"
  setsid "$devserver" --listen 127.0.0.1 --port 0 --interval 5 </dev/null >"$state/output.txt" 2>&1 &
  echo $! >"$state/pid"
  for _ in $(seq 200); do
    url=$(sed -n 's/^listening on //p' "$state/output.txt" | head -n 1)
    if [ -n "$url" ]; then
      printf '%s' "$url" >"$state.url"
      exit 0
    fi
    sleep 0.05
  done
  echo "brackwen-devserver did not start:" >&2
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
