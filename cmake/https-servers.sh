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
rm -rf "$state"
mkdir -p "$state"
fixture="$(dirname "$0")/service-fixture.sh"
services=
cleanup() {
  for name in $services; do "$fixture" stop "$state/$name"; done
  if [ -n "${WINEPREFIX:-}" ]; then
    "$(dirname "$BRACKWEN_WINE64")/wineserver" -k 2>/dev/null || true
  fi
}
trap cleanup EXIT

# Usage: start NAME ANNOUNCEMENT PROGRAM [ARG...]: starts PROGRAM and waits
# for it to announce itself; its output goes to STATE/NAME.txt.
start() {
  name=$1
  shift
  services="$services $name"
  "$fixture" start "$state/$name" "$@"
}
ca=$BRACKWEN_TEST_CA
start devserver 'listening on ' "$devserver" --listen 127.0.0.1 --port 0 --interval 5 \
  --cert "$ca/server.pem" --key "$ca/server.key"
start hostile 'service ' "$hostile" --cert "$ca/server.pem" --key "$ca/server.key"
start untrusted 'service ' "$hostile" --cert "$ca/untrusted.pem" --key "$ca/untrusted.key"
{
  sed -n 's#^listening on https://127\.0\.0\.1:#devserver https://localhost:#p' "$state/devserver.txt"
  sed -n 's/^service /hostile /p; s/^other /hostile-other /p' "$state/hostile.txt"
  sed -n 's/^service /untrusted /p; s/^other /untrusted-other /p' "$state/untrusted.txt"
} >"$state/https.txt"

if [ -n "${WINEPREFIX:-}" ]; then
  "$(dirname "$0")/wine-prefix.sh" start "$BRACKWEN_WINE64" "$WINEPREFIX"
fi
status=0
"$@" || status=$?
exit "$status"
