#!/usr/bin/env bash
# Runs the backend by hand, for a development build of the app that has no backend inside its
# bundle: builds it when needed, then serves on 127.0.0.1:${QUILLORY_PORT:-8765} with the app's own
# data folder, where the app finds the API token and detects the backend within 30 s.
#   ./run.sh                  the release build
#   QUILLORY_PRESET=dev ./run.sh   the dev build (sanitizers)
# Extra arguments go to the backend (for instance --db-dir <folder>).
set -euo pipefail
SERVER_DIR=$(cd "$(dirname "$0")" && pwd)
ROOT=$(dirname "$SERVER_DIR")
PRESET=${QUILLORY_PRESET:-release}
BINARY="$ROOT/build/$PRESET/server/server"

cd "$ROOT"
export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=1
if [[ ! -f "build/$PRESET/CMakeCache.txt" ]]; then
  scripts/bootstrap
  cmake --preset "$PRESET" >/dev/null
fi
# Up to date in a second when nothing changed; otherwise only the backend and what it needs.
cmake --build --preset "$PRESET" --target server >&2

if [[ "$(uname)" == Darwin ]]; then
  DATA_DIR="$HOME/Library/Application Support/com.merrowfield.quillory"
else
  DATA_DIR="${XDG_DATA_HOME:-$HOME/.local/share}/com.merrowfield.quillory"
fi
mkdir -p "$DATA_DIR"
chmod 700 "$DATA_DIR"
echo "Quillory backend on http://127.0.0.1:${QUILLORY_PORT:-8765} (data: $DATA_DIR)" >&2
exec "$BINARY" --data-dir "$DATA_DIR" "$@"
