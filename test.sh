#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")" && pwd)"
source "$ROOT/tools/setup.sh"
kestrin_install_packages

jobs=$(nproc)
# Most tests wait on a simulated line more than they compute: twice as many as
# there are cores keep the cores busy.
test_jobs=$((jobs * 2))
# Each phase's length, for keeping CI's time in sight.
phase_start=$SECONDS
phase_done() {
  echo "== $1: $((SECONDS - phase_start)) s"
  phase_start=$SECONDS
}
kestrin_lock_build "$ROOT/build"
kestrin_configure "$ROOT/build"
cmake --build "$ROOT/build" -j"$jobs"
kestrin_unlock_build
phase_done build
# The harness's cases wait on the line's own time-outs nearly all their time
# (a few per cent of a core each): they all run at once, beside the others.
run_tests() {
  local dir="$1" labels="$2" rc=0 harness_rc=0
  shift 2
  ctest --test-dir "$dir" --output-on-failure -j16 -L harness --no-tests=ignore "$@" \
    >"$dir/harness-tests.log" 2>&1 &
  local harness=$!
  ctest --test-dir "$dir" --output-on-failure -j"$test_jobs" --timeout 600 -LE harness \
    ${labels:+-L "$labels"} --no-tests=ignore "$@" || rc=$?
  wait "$harness" || harness_rc=$?
  cat "$dir/harness-tests.log"
  [ "$rc" -eq 0 ] && [ "$harness_rc" -eq 0 ]
}
run_tests "$ROOT/build" ""
phase_done tests

# Parsers of outside bytes, and the program's jobs with the navigator changed
# under them, once more under AddressSanitizer and UBSan.
if [ -z "${KESTRIN_SKIP_SANITIZE:-}" ]; then
  kestrin_configure "$ROOT/build-asan" -DKESTRIN_SANITIZE=ON -DKESTRIN_BENCH=OFF
  cmake --build "$ROOT/build-asan" -j"$jobs" --target corpus_tests harness_tests
  phase_done "sanitizer build"
  ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=offscreen run_tests "$ROOT/build-asan" corpus
  phase_done "sanitizer tests"
fi
