#!/bin/bash
# Runs a command that sees the system's trusted roots plus a test CA, the way a
# rig sees its roots: in a private mount namespace, a copy of /etc/ssl/certs
# with the test CA added to the bundle and to the hashed folder is bound over
# /etc/ssl/certs. Nothing outside the namespace changes. Needs root.
# FOLDER receives the test CA and a server certificate for 127.0.0.1 and
# localhost (ca.pem, server.pem, server.key), made once; "-" is a temporary
# folder, removed at the end. The command finds FOLDER in $BRACKWEN_TEST_CA.
# Usage: bench/with-test-ca.sh FOLDER|- COMMAND [ARG...]
set -euo pipefail
[ "$#" -ge 2 ] || { echo "usage: $0 FOLDER COMMAND [ARG...]" >&2; exit 2; }
[ "$(id -u)" = 0 ] || { echo "$0: needs root (unshare -m and a bind mount)" >&2; exit 1; }
if [ "$1" = - ]; then
  dir=$(mktemp -d)
  trap 'rm -rf "$dir"' EXIT
else
  dir=$(realpath "$1")
fi
shift
if [ ! -s "$dir/server.pem" ]; then
  mkdir -p "$dir"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$dir/ca.key" -out "$dir/ca.pem" \
    -days 30 -subj "/CN=Brackwen Bench CA" -addext basicConstraints=critical,CA:TRUE \
    -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$dir/server.key" \
    -out "$dir/server.csr" -subj /CN=127.0.0.1 2>/dev/null
  printf '%s\n' 'subjectAltName=IP:127.0.0.1,DNS:localhost' 'basicConstraints=CA:FALSE' \
    'keyUsage=critical,digitalSignature' 'extendedKeyUsage=serverAuth' >"$dir/server.ext"
  openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -set_serial 2 -days 29 \
    -extfile "$dir/server.ext" -out "$dir/server.pem" 2>/dev/null
fi
if [ -z "${BRACKWEN_TEST_CA_NS:-}" ]; then
  status=0
  env BRACKWEN_TEST_CA_NS=1 unshare -m --propagation private "$0" "$dir" "$@" || status=$?
  exit "$status"
fi
certs="$dir/certs"
rm -rf "$certs"
cp -a /etc/ssl/certs "$certs"
cp "$dir/ca.pem" "$certs/brackwen-bench-ca.pem"
cat "$dir/ca.pem" >>"$certs/ca-certificates.crt"
openssl rehash "$certs" >/dev/null 2>&1
mount --bind "$certs" /etc/ssl/certs
unset BRACKWEN_TEST_CA_NS
export BRACKWEN_TEST_CA="$dir"
exec "$@"
