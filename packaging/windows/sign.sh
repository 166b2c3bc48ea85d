#!/usr/bin/env bash
# Signs one Windows executable in place with Authenticode (SHA-256), through
# osslsigncode. scripts/package runs it for both programs, and makensis for
# the installer and its uninstaller (!finalize, !uninstfinalize).
# The certificate and its key come from the environment that scripts/package
# sets: BRACKWEN_SIGNER_PFX (a PKCS#12 file) and BRACKWEN_SIGNER_PASSFILE (a
# file holding its password: never on a command line, which other users can
# read). With BRACKWEN_SIGN_TIMESTAMP_URL set, an RFC 3161 time-stamp server
# countersigns, so the signature stays valid after the certificate expires.
# Usage: packaging/windows/sign.sh FILE.exe
set -euo pipefail
file=$1
: "${BRACKWEN_SIGNER_PFX:?set by scripts/package}" "${BRACKWEN_SIGNER_PASSFILE:?set by scripts/package}"
timestamp=()
[ -n "${BRACKWEN_SIGN_TIMESTAMP_URL:-}" ] && timestamp=(-ts "$BRACKWEN_SIGN_TIMESTAMP_URL")
rm -f "$file.signed"
osslsigncode sign -pkcs12 "$BRACKWEN_SIGNER_PFX" -readpass "$BRACKWEN_SIGNER_PASSFILE" \
  -h sha256 -n "Brackwen Monitor" -i "https://brackwen.app" "${timestamp[@]}" \
  -in "$file" -out "$file.signed" >/dev/null
mv -f "$file.signed" "$file"
