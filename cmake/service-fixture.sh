#!/bin/sh
# Starts or stops a service of the build machine (the linux preset's
# brackwen-devserver or hostile-service) for the Windows tests. "start" waits
# until the service announces itself, in a whole line of its output that starts
# with ANNOUNCEMENT (its URL follows), then writes what it printed up to then
# to STATE.txt and the rest of that line, the URL, to STATE.url.
# Usage: service-fixture.sh start STATE ANNOUNCEMENT PROGRAM [ARG...]
#        service-fixture.sh stop STATE
set -eu
action=$1 state=$2
case $action in
start)
  announcement=$3 program=$4
  shift 4
  name=$(basename "$program")
  if [ ! -x "$program" ]; then
    echo "$name not found at $program: build the linux preset first" >&2
    exit 1
  fi
  mkdir -p "$state"
  rm -f "$state.txt" "$state.url"
  # Emptied here: the background child truncates it only when it gets to run,
  # and the last run's announcement must not be read as this one's.
  : >"$state/output.txt"
  setsid "$program" "$@" </dev/null >"$state/output.txt" 2>&1 &
  echo $! >"$state/pid"
  for _ in $(seq 200); do
    # Whole lines only: the last one may still be being written.
    if [ -z "$(tail -c 1 "$state/output.txt")" ] && grep -q "^$announcement" "$state/output.txt"; then
      cp "$state/output.txt" "$state.txt"
      sed -n "s|^$announcement||p" "$state.txt" | head -n 1 | tr -d '\n' >"$state.url"
      exit 0
    fi
    sleep 0.05
  done
  echo "$name did not start:" >&2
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
