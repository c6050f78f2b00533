#!/usr/bin/env bash
# Builds and links every libFuzzer target with clang into build-fuzz/: run it
# after any change to code a fuzzer links (the libraries named in
# fuzz/CMakeLists.txt), since the test build uses g++ and cannot show what
# clang refuses.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
source "$ROOT/tools/setup.sh"
KESTRIN_PACKAGES+=(clang libclang-rt-dev)
kestrin_install_packages
dir="$ROOT/build-fuzz"
kestrin_lock_build "$dir"
CC=clang CXX=clang++ kestrin_configure "$dir" -DKESTRIN_FUZZ=ON -DKESTRIN_BENCH=OFF -DKESTRIN_WERROR=ON
cmake --build "$dir" -j"${KESTRIN_JOBS:-$(nproc)}" --target fuzzers
kestrin_unlock_build
echo "Every fuzz target links: $dir/fuzz/"
