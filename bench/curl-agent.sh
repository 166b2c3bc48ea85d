#!/bin/bash
# The same work as one `BrackwenMonitor --background --once`, done the way a
# user might script it: nvidia-smi, awk, date and curl. It sends the same body
# (its numbers in the shortest form, like the monitor's) with the same headers.
# Usage: curl-agent.sh SERVICE_URL TOKEN_FILE
set -euo pipefail
url=$1
token=$(cat "$2")
csv=$(nvidia-smi --query-gpu=uuid,name,memory.total,memory.used,utilization.gpu,temperature.gpu,power.draw \
  --format=csv,noheader,nounits)
gpus=$(printf '%s\n' "$csv" | awk -F', *' '
  function num(v) { return (v == "" || toupper(v) == "N/A" || toupper(v) == "[N/A]") ? "null" : v + 0 }
  NF == 7 && $1 != "" {
    printf "%s{\"uuid\":\"%s\",\"name\":\"%s\",\"memoryTotalMb\":%d,\"memoryUsedMb\":%d,", sep, $1, $2, $3, $4
    printf "\"utilizationPercent\":%s,\"temperatureC\":%s,\"powerWatts\":%s}", num($5), num($6), num($7)
    sep = ","
  }')
[ -n "$gpus" ] || { echo "no GPU readings" >&2; exit 1; }
body=$(printf '{"action":"telemetry","agentVersion":"0.1.0","gpus":[%s],"intervalSeconds":60,"observedAt":"%s"}' \
  "$gpus" "$(date -u +%Y-%m-%dT%H:%M:%S.%NZ)")
reply=$(curl -sS --max-time 20 --proto =http,https -H 'Accept: application/json' \
  -H 'Content-Type: application/json' -H 'User-Agent: BrackwenMonitor/0.1.0' \
  -H "Authorization: Bearer $token" --data-binary "$body" "$url")
case $reply in
  *'"accepted":true'*) ;;
  *) echo "upload failed: $reply" >&2; exit 1 ;;
esac
