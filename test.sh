#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")" && pwd)"
source "$ROOT/tools/setup.sh"
kestrin_install_packages

jobs=$(nproc)
kestrin_lock_build "$ROOT/build"
kestrin_configure "$ROOT/build"
cmake --build "$ROOT/build" -j"$jobs"
kestrin_unlock_build
ctest --test-dir "$ROOT/build" --output-on-failure -j"$jobs" --timeout 600

# Parsers of outside bytes once more under AddressSanitizer and UBSan.
if [ -z "${KESTRIN_SKIP_SANITIZE:-}" ]; then
  kestrin_configure "$ROOT/build-asan" -DKESTRIN_SANITIZE=ON -DKESTRIN_BENCH=OFF
  cmake --build "$ROOT/build-asan" -j"$jobs" --target corpus_tests
  ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=offscreen \
    ctest --test-dir "$ROOT/build-asan" --output-on-failure -j"$jobs" -L corpus --no-tests=ignore
fi
