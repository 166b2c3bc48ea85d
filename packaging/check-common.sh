# Shared by the package checks; sourced, not run.

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Starts brackwen-devserver on a free loopback port, accepting the pairing
# code CODE, with its output in OUTPUT. Sets server_pid, url (the monitor API)
# and page (the service page).
startDevserver() {
  local devserver=$1 code=$2 output=$3
  "$devserver" --port 0 --interval 5 --code "$code" >"$output" 2>&1 </dev/null &
  server_pid=$!
  url=""
  for _ in $(seq 200); do
    url=$(sed -n 's/^listening on //p' "$output" | head -n 1)
    [ -n "$url" ] && break
    sleep 0.05
  done
  [ -n "$url" ] || fail "brackwen-devserver did not start: $(cat "$output")"
  page=${url%%/api/*}/
}
