#!/usr/bin/env bash
# App cold start to the main shell drawn (local mode, backend already running, so only the app is
# measured) against a minimal Qt Widgets window, alternating, in the same run. Prints medians, the
# ratio and the resident-memory difference. Usage: bench/app_start.sh [runs] (default 15).
# Uses Xvfb when there is no display.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
RUNS=${1:-15}
export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=1
cmake --preset release >/dev/null
cmake --build --preset release -j2 --target server app_start_bench >/dev/null
WORK=$(mktemp -d)
PIDS=()
cleanup() { for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done; rm -rf "$WORK"; }
trap cleanup EXIT
if [[ -z "${DISPLAY:-}" ]]; then
  Xvfb :97 -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 & PIDS+=($!)
  export DISPLAY=:97
  sleep 1
fi
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$WORK/data" "$WORK/xdg" "$WORK/run" && chmod 700 "$WORK/run"
build/release/server/server --data-dir "$WORK/data" >/dev/null 2>&1 & PIDS+=($!)
export QUILLORY_PORT=$PORT XDG_DATA_HOME="$WORK/xdg" XDG_RUNTIME_DIR="$WORK/run" QUILLORY_SUPABASE_URL= \
       QUILLORY_SUPABASE_KEY= QUILLORY_WEBSITE_URL="http://127.0.0.1:9" QT_LOGGING_RULES="*.debug=false"
for _ in $(seq 50); do curl -fs "http://127.0.0.1:$PORT/status" >/dev/null 2>&1 && break; sleep 0.1; done
BENCH=build/release/bench/app_start_bench
$BENCH baseline >/dev/null; $BENCH app >/dev/null   # warm the file cache for both alike
for _ in $(seq "$RUNS"); do $BENCH baseline; $BENCH app; done 2>/dev/null | python3 -c '
import sys, statistics as st
rows = [l.split() for l in sys.stdin if l.strip()]
def col(mode, i): return [float(r[i]) for r in rows if r[0] == mode]
b_ms, a_ms, b_mb, a_mb = col("baseline", 1), col("app", 1), col("baseline", 2), col("app", 2)
web = max(int(r[3]) for r in rows if r[0] == "app")
print(f"runs: {len(a_ms)} each")
print(f"baseline window: {st.median(b_ms):.1f} ms to first paint, {st.median(b_mb):.1f} MB resident")
print(f"app main shell:  {st.median(a_ms):.1f} ms to first paint, {st.median(a_mb):.1f} MB resident")
print(f"ratio {st.median(a_ms) / st.median(b_ms):.2f}x (target <= 2), memory +{st.median(a_mb) - st.median(b_mb):.1f} MB (target <= 40)")
print("WebEngine loaded at start: " + ("yes" if web else "no"))
'
