#!/bin/sh
# Runs a command beside the HTTPS services of the end-to-end HTTPS tests, inside
# scripts/with-test-ca.sh (whose test CA the system store then trusts):
# brackwen-devserver and hostile-service with a certificate for localhost from
# that CA, and hostile-service with one from a CA outside the store. Writes
# their origins to STATE/https.txt, one "NAME URL" a line. With WINEPREFIX set
# it makes that prefix afresh first, so that its wineserver starts inside the
# namespace and Wine's crypt32 reads the store bound there.
# Usage: https-servers.sh DEVSERVER HOSTILE-SERVICE STATE COMMAND [ARG...]
set -eu
devserver=$1 hostile=$2 state=$3
shift 3
: "${BRACKWEN_TEST_CA:?run me inside scripts/with-test-ca.sh}"
for program in "$devserver" "$hostile"; do
  [ -x "$program" ] || { echo "$program not found: build the linux preset first" >&2; exit 1; }
done
rm -rf "$state"
mkdir -p "$state"
pids=
cleanup() {
  for pid in $pids; do kill "$pid" 2>/dev/null || true; done
  if [ -n "${WINEPREFIX:-}" ]; then
    "$(dirname "$BRACKWEN_WINE64")/wineserver" -k 2>/dev/null || true
  fi
}
trap cleanup EXIT

# Usage: start NAME PATTERN PROGRAM [ARG...]: starts PROGRAM and waits for its
# output to show a line matching PATTERN.
start() {
  name=$1 pattern=$2
  shift 2
  setsid "$@" </dev/null >"$state/$name.out" 2>&1 &
  pids="$pids $!"
  for _ in $(seq 200); do
    grep -q "$pattern" "$state/$name.out" && return 0
    sleep 0.05
  done
  echo "$name did not start:" >&2
  cat "$state/$name.out" >&2
  exit 1
}
ca=$BRACKWEN_TEST_CA
start devserver '^listening on ' "$devserver" --listen 127.0.0.1 --port 0 --interval 5 \
  --cert "$ca/server.pem" --key "$ca/server.key"
start hostile '^service ' "$hostile" --cert "$ca/server.pem" --key "$ca/server.key"
start untrusted '^service ' "$hostile" --cert "$ca/untrusted.pem" --key "$ca/untrusted.key"
{
  sed -n 's#^listening on https://127\.0\.0\.1:#devserver https://localhost:#p' "$state/devserver.out"
  sed -n 's/^service /hostile /p; s/^other /hostile-other /p' "$state/hostile.out"
  sed -n 's/^service /untrusted /p; s/^other /untrusted-other /p' "$state/untrusted.out"
} >"$state/https.txt"

if [ -n "${WINEPREFIX:-}" ]; then
  "$(dirname "$0")/wine-prefix.sh" start "$BRACKWEN_WINE64" "$WINEPREFIX"
fi
status=0
"$@" || status=$?
exit "$status"
