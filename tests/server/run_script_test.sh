#!/usr/bin/env bash
# server/run.sh from a checkout: it brings the backend up to date, serves on the given port with the
# app's data folder under XDG_DATA_HOME, and answers /status with the token it wrote there.
#   run_script_test.sh <checkout> <preset>
set -euo pipefail
ROOT=$1
PRESET=$2
HOME_DIR=$(mktemp -d)
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
PID=
cleanup() {
  if [[ -n "$PID" ]] && kill -0 "$PID" 2>/dev/null; then
    kill "$PID"
    wait "$PID" 2>/dev/null || true
  fi
  rm -rf "$HOME_DIR"
}
trap cleanup EXIT

cd "$HOME_DIR"  # the script must not depend on the caller's folder
XDG_DATA_HOME="$HOME_DIR/data" QUILLORY_PORT=$PORT QUILLORY_PRESET=$PRESET "$ROOT/server/run.sh" \
  >"$HOME_DIR/out.log" 2>&1 &
PID=$!

TOKEN_FILE="$HOME_DIR/data/com.merrowfield.quillory/api-token"
for _ in $(seq 1 600); do
  [[ -s "$TOKEN_FILE" ]] && break
  kill -0 "$PID" 2>/dev/null || { cat "$HOME_DIR/out.log"; echo "run.sh ended early"; exit 1; }
  sleep 0.5
done
[[ -s "$TOKEN_FILE" ]] || { cat "$HOME_DIR/out.log"; echo "no api-token in the app's data folder"; exit 1; }
MODE=$(stat -c %a "$HOME_DIR/data/com.merrowfield.quillory")
[[ "$MODE" == 700 ]] || { echo "data folder mode $MODE, expected 700"; exit 1; }

CODE=$(curl -s -o "$HOME_DIR/status.json" -w '%{http_code}' -H "Authorization: Bearer $(cat "$TOKEN_FILE")" \
  "http://127.0.0.1:$PORT/status")
[[ "$CODE" == 200 ]] || { echo "/status answered $CODE"; exit 1; }
grep -q '"scan_running"' "$HOME_DIR/status.json" || { echo "not a status answer"; exit 1; }
grep -q "Quillory backend on http://127.0.0.1:$PORT" "$HOME_DIR/out.log" || { echo "no start line"; exit 1; }
echo "run.sh served /status on port $PORT"
