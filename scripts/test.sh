#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test layer: C++ unit tests (CTest),
# the TypeScript check, interface unit tests (Vitest), and end-to-end tests in Chromium and
# in the real window (under Xvfb). Exits non-zero if any layer fails.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --test || exit 1

export POS_BUILD_DIR="$PWD/build-test"
failed=()
logs="$(mktemp -d)"
step() {
  local name="$1"
  shift
  echo "=== $name"
  if "$@" 2>&1 | tee "$logs/${name// /_}.log"; then echo "=== $name: ok"; else echo "=== $name: FAILED"; failed+=("$name"); fi
}

# Adds up the test counts that CTest and Vitest printed, for one closing line.
total_passed=0
total_failed=0
count_tests() {
  local text
  text="$(sed 's/\x1b\[[0-9;]*m//g' "$logs"/*.log 2>/dev/null)"
  local line p f n
  while read -r line; do
    f="$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")"
    n="$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")"
    total_passed=$((total_passed + n - f)); total_failed=$((total_failed + f))
  done < <(grep -E "tests passed, [0-9]+ tests failed out of" <<<"$text")
  while read -r line; do
    p="$(grep -oE "[0-9]+ passed" <<<"$line" | grep -oE "[0-9]+" || echo 0)"
    f="$(grep -oE "[0-9]+ failed" <<<"$line" | grep -oE "[0-9]+" || echo 0)"
    total_passed=$((total_passed + p)); total_failed=$((total_failed + f))
  done < <(grep -E "^ *Tests +.*\([0-9]+\)" <<<"$text")
}

step "interface build" npx vite build --logLevel warn || true
if [[ ! -f dist/index.html ]]; then echo "interface build failed"; exit 1; fi
cmake -S . -B build-test -DPOS_TEST_HOOKS=ON -DPOS_BUILD_TESTS=ON -DPOS_BUILD_BENCH=ON >/dev/null || exit 1
step "host build" cmake --build build-test -j"$(nproc)"
[[ -x build-test/pos-serve ]] || { echo "host build failed"; exit 1; }

step "C++ tests" ctest --test-dir build-test --output-on-failure -j"$(nproc)"
step "TypeScript check" npx tsc --noEmit -p tsconfig.json
step "interface unit tests" npx vitest run --config vitest.config.ts
# A private CUPS scheduler with a file-backed queue for the printing tests; stopped on exit.
if cups_env="$(bash scripts/cups-test-queue.sh)"; then
  eval "$cups_env"
  trap 'bash scripts/cups-test-queue.sh --stop "$POS_CUPS_DIR" >/dev/null 2>&1 || true' EXIT
else
  echo "CUPS test queue unavailable; printing tests will say so"
fi
step "end-to-end tests" xvfb-run -a -s "-screen 0 1920x1080x24" npx vitest run --config vitest.e2e.config.ts
# The benchmarks on a small shop: shows that every measurement still runs; their times fail nothing.
step "benchmark smoke run" xvfb-run -a -s "-screen 0 1920x1080x24" npx vitest run --config bench/vitest.bench.config.ts

count_tests
if ((${#failed[@]})); then
  # The names of the failing tests, repeated here so the end of a long log says which ones.
  echo "=== failing tests"
  sed 's/\x1b\[[0-9;]*m//g' "$logs"/*.log 2>/dev/null |
    grep -E '^ +[0-9]+ - .*\((Failed|Timeout|SEGFAULT|Subprocess aborted|Exception)' | sort -u | head -20
  sed 's/\x1b\[[0-9;]*m//g' "$logs"/*.log 2>/dev/null | grep -A5 -E '^ *FAIL ' | cut -c1-300 | head -80
fi
rm -rf "$logs"
if ((${#failed[@]})); then
  echo "FAILED: ${failed[*]}"
  echo "Total: $total_passed passed, $total_failed failed"
  exit 1
fi
echo "All test layers passed."
echo "Total: $total_passed passed, $total_failed failed"
