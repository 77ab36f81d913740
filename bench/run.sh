#!/usr/bin/env bash
# The big shop's figures in one command: seeds a data folder (100,000 products with two selling
# units each and a year of 1,000,000 invoice lines), prints each SQL operation's time through the
# host and through SQLite alone with their ratio, then the start and the cashier and products
# screens' open, keystroke, scrolling and memory figures in the real window and in Chromium.
#   bash bench/run.sh            the full run (several minutes)
#   bash bench/run.sh --smoke    a small shop and short runs, as the test command runs it
# Fails only when a measurement cannot be made, never because a figure is slow.
set -uo pipefail
cd "$(dirname "$0")/.."
build="${POS_BUILD_DIR:-$PWD/build-test}"
[[ -x "$build/sql_bench" && -x "$build/talvorin-pos" ]] || { echo "build first (with -DPOS_BUILD_BENCH=ON -DPOS_TEST_HOOKS=ON) into $build"; exit 1; }

args=(--benchmark_repetitions=5 --benchmark_report_aggregates_only=true)
if [[ "${1:-}" == "--smoke" ]]; then
  export BENCH_PRODUCTS=2000 BENCH_INVOICES=4000
  args=(--benchmark_min_time=0.01)
fi

data="$(mktemp -d)"
trap 'rm -rf "$data"' EXIT
BENCH_KEEP_DATA="$data" "$build/sql_bench" "${args[@]}" --benchmark_color=false || exit 1

echo
if [[ -n "${DISPLAY:-}" ]]; then
  node bench/screens.mjs "$data" "$build"
else
  xvfb-run -a -s "-screen 0 1920x1080x24" node bench/screens.mjs "$data" "$build"
fi
