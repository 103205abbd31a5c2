#!/usr/bin/env bash
# The results page with 500 emails against the same page with 10, alternating in one run, and the
# mail view's first and second HTML email. Prints medians and ratios.
# Usage: bench/results_page.sh [runs] [preset] (default 9, release). Offscreen; the backend is the
# tests' stand-in, so only the page is measured.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
RUNS=${1:-9}
PRESET=${2:-release}
# (Debug builds: ASan stays quiet about Qt WebEngine's own sized deletes.)
export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=1 ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:new_delete_type_mismatch=0}
cmake --preset "$PRESET" >/dev/null
cmake --build --preset "$PRESET" -j2 --target results_page_bench >/dev/null
BENCH=build/$PRESET/bench/results_page_bench
export QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES="*.debug=false"
# Chromium's sandbox cannot start as root.
[[ $(id -u) == 0 ]] && export QTWEBENGINE_DISABLE_SANDBOX=1
$BENCH results 10 >/dev/null; $BENCH results 500 >/dev/null   # warm the file cache for both alike
{
  for _ in $(seq "$RUNS"); do $BENCH results 10; $BENCH results 500; done
  for _ in $(seq 3); do $BENCH webview; done
} 2>/dev/null | python3 -c '
import sys, statistics as st
rows = [l.split() for l in sys.stdin if l.strip()]
res = lambda n, i: [float(r[i]) for r in rows if r[0] == "results" and r[1] == str(n)]
web = lambda i: [float(r[i]) for r in rows if r[0] == "webview"]
b10, b500 = st.median(res(10, 2)), st.median(res(500, 2))
print(f"runs: {len(res(500, 2))} each")
print(f"build  10 emails: {b10:.1f} ms, 500 emails: {b500:.1f} ms, ratio {b500 / b10:.2f}x (target <= 5)")
for n in (10, 500):
    print(f"flag change, {n} emails: first {st.median(res(n, 3)):.3f} ms, later {st.median(res(n, 4)):.3f} ms "
          f"(processor {st.median(res(n, 5)):.3f} ms) (target <= 2)")
print(f"memory growth: 10 emails {st.median(res(10, 6)):.1f} MB, 500 emails {st.median(res(500, 6)):.1f} MB (target <= 20)")
print(f"mail view: first HTML email {st.median(web(1)):.0f} ms, second {st.median(web(2)):.0f} ms (target <= 100), "
      f"next after one with images loaded (new page) {st.median(web(3)):.0f} ms")
'
