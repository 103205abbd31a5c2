#!/usr/bin/env bash
# App core figures (start-up cost, start-to-running) on the optimised build. Extra arguments go to
# the bench, e.g. bench/app_core.sh 10 for ten rounds of start-to-running.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
cmake --preset release >/dev/null
cmake --build --preset release -j2 --target server app_core_bench
build/release/bench/app_core_bench "$@"
