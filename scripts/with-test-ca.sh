#!/bin/bash
# Runs a command that sees the system's trusted roots plus a test CA, the way a
# rig sees its roots: in a private mount namespace, a copy of /etc/ssl/certs
# with the test CA added to the bundle and to the hashed folder is bound over
# /etc/ssl/certs. Nothing outside the namespace changes. Needs root.
# FOLDER receives the test CA and a server certificate for 127.0.0.1 and
# localhost (ca.pem, server.pem, server.key), and a certificate for the same
# names from a CA that stays outside the store (untrusted.pem, untrusted.key),
# made once; "-" is a temporary
# folder, removed at the end. The command finds FOLDER in $BRACKWEN_TEST_CA.
# Usage: scripts/with-test-ca.sh FOLDER|- COMMAND [ARG...]
set -euo pipefail
[ "$#" -ge 2 ] || { echo "usage: $0 FOLDER COMMAND [ARG...]" >&2; exit 2; }
# Without root it exits with status 77 (a skip, to CTest).
[ "$(id -u)" = 0 ] || { echo "$0: skipped: needs root (unshare -m and a bind mount)" >&2; exit 77; }
if [ "$1" = - ]; then
  dir=$(mktemp -d)
  trap 'rm -rf "$dir"' EXIT
else
  dir=$(realpath "$1")
fi
shift
# Usage: issue NAME CA-SUBJECT: a CA (NAME-ca.pem) and a certificate from it
# (NAME.pem, NAME.key).
issue() {
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$dir/$1-ca.key" -out "$dir/$1-ca.pem" \
    -days 30 -subj "/CN=$2" -addext basicConstraints=critical,CA:TRUE \
    -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$dir/$1.key" \
    -out "$dir/$1.csr" -subj /CN=localhost 2>/dev/null
  printf '%s\n' 'subjectAltName=IP:127.0.0.1,DNS:localhost' 'basicConstraints=CA:FALSE' \
    'keyUsage=critical,digitalSignature' 'extendedKeyUsage=serverAuth' >"$dir/$1.ext"
  openssl x509 -req -in "$dir/$1.csr" -CA "$dir/$1-ca.pem" -CAkey "$dir/$1-ca.key" -set_serial 2 -days 29 \
    -extfile "$dir/$1.ext" -out "$dir/$1.pem" 2>/dev/null
}
if [ ! -s "$dir/untrusted.pem" ]; then
  mkdir -p "$dir"
  issue server "Brackwen Test CA"
  cp "$dir/server-ca.pem" "$dir/ca.pem"
  issue untrusted "Brackwen Untrusted CA"
fi
if [ -z "${BRACKWEN_TEST_CA_NS:-}" ]; then
  status=0
  env BRACKWEN_TEST_CA_NS=1 unshare -m --propagation private "$0" "$dir" "$@" || status=$?
  exit "$status"
fi
certs="$dir/certs"
rm -rf "$certs"
cp -a /etc/ssl/certs "$certs"
cp "$dir/ca.pem" "$certs/brackwen-test-ca.pem"
cat "$dir/ca.pem" >>"$certs/ca-certificates.crt"
openssl rehash "$certs" >/dev/null 2>&1
mount --bind "$certs" /etc/ssl/certs
unset BRACKWEN_TEST_CA_NS
export BRACKWEN_TEST_CA="$dir"
exec "$@"
