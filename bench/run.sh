#!/usr/bin/env bash
# The big shop's figures in one command: seeds a shop of 100,000 products (two selling units each)
# and a year of 1,000,000 invoice lines, prints each SQL operation's time through the host and
# through SQLite alone with their ratio, then the start and the cashier and products screens' open,
# keystroke, scrolling and memory figures in the real window and in Chromium; then the same for the
# back office (dashboard, inventory, customers, stock and debt reports, product analytics, the
# purchase-order picker) with the statements those screens send, and product analytics once more
# on a catalogue of 10,000 products; many keystrokes on the list screens, in both, with the wait
# from each read's answer to its rows drawn; then backup and
# restore of the same shop beside SQLite's own .backup, .dump and loading that dump.
#   bash bench/run.sh            the big shop (several minutes)
#   bash bench/run.sh --smoke    a small shop, as the test command runs it
# First, paired in one run: a one-row lookup, the whole product table (compact and as row objects)
# and a sale through pos-serve over HTTP beside SQLite alone on the same file, with their ratio;
# the lookup and the whole table also taking turns with SQLite alone, so that both meet the same machine.
# Fails only when a measurement cannot be made, never because a figure is slow.
set -uo pipefail
cd "$(dirname "$0")/.."
export POS_BUILD_DIR="${POS_BUILD_DIR:-$PWD/build-test}"
[[ -x "$POS_BUILD_DIR/sql_bench" && -x "$POS_BUILD_DIR/sql_host_vs_engine_bench" && -x "$POS_BUILD_DIR/talvorin-pos" ]] ||
  { echo "build first (with -DPOS_BUILD_BENCH=ON -DPOS_TEST_HOOKS=ON) into $POS_BUILD_DIR"; exit 1; }
if [[ "${1:-}" == "--smoke" ]]; then unset BENCH_SIZE; export POS_BENCH_SIZE=small; else export BENCH_SIZE=big; unset POS_BENCH_SIZE; fi
status=0
"$POS_BUILD_DIR/sql_host_vs_engine_bench" --benchmark_color=false || status=1
bench() {
  local run=(npx vitest run --config bench/vitest.bench.config.ts "$@")
  if [[ -n "${DISPLAY:-}" ]]; then "${run[@]}"; else xvfb-run -a -s "-screen 0 1920x1080x24" "${run[@]}"; fi || status=1
}
bench bench/bigShop.bench.ts
bench bench/backOffice.bench.ts
# Product analytics again on a catalogue of 10,000 products with the same sales, beside the 100,000 above.
BENCH_PRODUCTS=10000 BENCH_LISTS=product-analytics bench bench/backOffice.bench.ts
# Many keystrokes on every list screen in the window and in Chromium: each keystroke's time to its
# drawn rows and the wait from the host's answer to them; the web process's memory against its limit.
bench bench/typing.bench.ts
# Backup and restore in Chromium and in the window, with each process's peak memory.
bench bench/backup.bench.ts
exit "$status"
