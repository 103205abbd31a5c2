#!/usr/bin/env bash
# Input tokens per classified email for the fixture batch (bench/fixtures/classifier_batch.json), and the
# share that is the cacheable system text. Needs a built tree: cmake --build --preset dev --target
# classifier_tokens_bench quillory-mock-anthropic
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build/dev}"
out="$(mktemp)"
"$build/tools/mock-anthropic/quillory-mock-anthropic" --port 0 --rules "$here/../tools/mock-anthropic/devstack.json" \
  >"$out" 2>/dev/null &
mock=$!
trap 'kill "$mock" 2>/dev/null; wait "$mock" 2>/dev/null; rm -f "$out"' EXIT
for _ in $(seq 50); do grep -q '^port=' "$out" && break; sleep 0.1; done
port="$(sed -n 's/^port=//p' "$out")"
ANTHROPIC_BASE_URL="http://127.0.0.1:$port" "$build/bench/classifier_tokens_bench" "$port" \
  "$here/fixtures/classifier_batch.json" "$here/fixtures/resume_5k.txt" 2>/dev/null
