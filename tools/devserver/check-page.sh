#!/usr/bin/env bash
# Checks the service page in a real browser: scripts/demo runs its rig (the
# real BrackwenMonitor with the stand-in nvidia-smi) against brackwen-devserver,
# a second rig with hostile texts pairs by hand, uploads once with a 5-second
# interval and then stops, so that it goes stale, and headless Chromium loads
# the page; check_page.py asserts on the rendered document. Keeps a screenshot.
# Usage: tools/devserver/check-page.sh [SCREENSHOT]   (run from anywhere; the
# linux preset must be built)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
shot=$(realpath -m "${1:-$root/build/linux/artifacts/devserver-page.png}")
mkdir -p "$(dirname "$shot")"
work=$(mktemp -d /tmp/brackwen-page.XXXXXX)
demo_pid=""
cleanup() {
  # The demo stops what it started when it is told to end.
  [ -n "$demo_pid" ] && kill "$demo_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  [ -f "$work/demo.out" ] && sed 's/^/   demo: /' "$work/demo.out" >&2
  exit 1
}

DEMO_SECONDS=600 "$root/scripts/demo" >"$work/demo.out" 2>&1 </dev/null &
demo_pid=$!
page=""
for _ in $(seq 600); do
  page=$(sed -n 's/^ *service page: *//p' "$work/demo.out" | head -n 1)
  [ -n "$page" ] && break
  kill -0 "$demo_pid" 2>/dev/null || fail "the demo ended early"
  sleep 0.5
done
[ -n "$page" ] || fail "the demo printed no page address"
echo "-- demo page at $page"

# A second rig whose texts are markup: they must show as text.
hostile='<script>document.title="owned"</script><img src=x onerror=alert(1)><b>rig</b>'
code=$(curl -fsS -d '' "${page}codes" | sed -n 's/.*"code":"\([^"]*\)".*/\1/p')
api=${page}api/brackwen/monitor
pair=$(python3 -c 'import json,sys; print(json.dumps({"action":"pair","pairingCode":sys.argv[1],"displayName":sys.argv[2],"agentVersion":"<i>0</i>"}))' "$code" "$hostile")
token=$(curl -fsS -H 'Content-Type: application/json' -d "$pair" "$api" | python3 -c 'import json,sys; print(json.load(sys.stdin)["token"])')
python3 - "$api" "$token" <<'PY'
import json, sys, urllib.request
api, token = sys.argv[1:3]
body = {"action": "telemetry", "agentVersion": "<i>0</i>", "intervalSeconds": 5,
        "observedAt": "2026-01-01T00:00:00Z'><b>x</b>",
        "gpus": [{"uuid": "GPU-\"><img src=x onerror=alert(2)>", "name": "</svg><script>alert(3)</script>",
                  "memoryTotalMb": 8192, "memoryUsedMb": 1024, "utilizationPercent": None,
                  "temperatureC": 61, "powerWatts": 87.5}]}
req = urllib.request.Request(api, data=json.dumps(body).encode(), method="POST",
                             headers={"Content-Type": "application/json", "Authorization": "Bearer " + token})
assert json.load(urllib.request.urlopen(req))["accepted"] is True
PY

# A few uploads of the demo rig, so that the charts have lines.
for _ in $(seq 120); do
  n=$(curl -fsS "${page}api/state" | python3 -c 'import json,sys; print(max(d["uploads"] for d in json.load(sys.stdin)["devices"]))')
  [ "$n" -ge 4 ] && break
  sleep 0.5
done
[ "$n" -ge 4 ] || fail "the demo rig uploaded $n times"

# The hand-paired rig said 5 seconds and went quiet: stale after 15.
for _ in $(seq 80); do
  stale=$(curl -fsS "${page}api/state" | python3 -c 'import json,sys; print(sum(d["stale"] for d in json.load(sys.stdin)["devices"]))')
  [ "$stale" -ge 1 ] && break
  sleep 0.5
done
[ "$stale" -ge 1 ] || fail "the quiet rig was not marked stale"

chromium_flags=(--headless --no-sandbox --disable-gpu --disable-quic --no-first-run
  --disable-background-networking --disable-component-update --disable-sync --hide-scrollbars)
# The page shows the state of one moment: the state before or after the
# browser's load. An upload in between (a slow browser start on a loaded
# machine) leaves the page matching one of the two.
checked=after
for attempt in 1 2 3 4 5; do
  curl -fsS "${page}api/state" >"$work/before.json"
  timeout 120 chromium "${chromium_flags[@]}" --user-data-dir="$work/profile-$attempt" \
    --dump-dom "$page" >"$work/dom.html" 2>"$work/chromium.err" || fail "chromium: $(tail -5 "$work/chromium.err")"
  curl -fsS "${page}api/state" >"$work/after.json"
  cmp -s "$work/before.json" "$work/after.json" && break
  for side in before after; do
    if python3 "$here/check_page.py" "$work/dom.html" "$work/$side.json" "$hostile" >/dev/null 2>&1; then
      checked=$side
      break 2
    fi
  done
done
python3 "$here/check_page.py" "$work/dom.html" "$work/$checked.json" "$hostile"

timeout 120 chromium "${chromium_flags[@]}" --user-data-dir="$work/profile-shot" --window-size=1280,900 \
  --screenshot="$shot" "$page" >/dev/null 2>"$work/chromium.err" || fail "chromium screenshot: $(tail -5 "$work/chromium.err")"
[ -s "$shot" ] || fail "no screenshot"
echo "-- screenshot: $shot"
