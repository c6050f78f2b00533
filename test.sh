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
ctest --test-dir "$ROOT/build" --output-on-failure -j"$test_jobs" --timeout 600
phase_done tests

# Parsers of outside bytes, and the program's jobs with the navigator changed
# under them, once more under AddressSanitizer and UBSan.
if [ -z "${KESTRIN_SKIP_SANITIZE:-}" ]; then
  kestrin_configure "$ROOT/build-asan" -DKESTRIN_SANITIZE=ON -DKESTRIN_BENCH=OFF
  cmake --build "$ROOT/build-asan" -j"$jobs" --target corpus_tests harness_tests
  phase_done "sanitizer build"
  ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=offscreen \
    ctest --test-dir "$ROOT/build-asan" --output-on-failure -j"$test_jobs" -L 'corpus|harness' --no-tests=ignore
  phase_done "sanitizer tests"
fi
