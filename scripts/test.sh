#!/usr/bin/env bash
# Sets up, builds and runs every test: the Release build a user makes (with
# the benchmarks compiled), an AddressSanitizer + UndefinedBehaviorSanitizer
# build, the fuzz configuration with a short run of every fuzz target, the
# threaded tests under ThreadSanitizer, and the Windows check.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh --windows

jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEDIZAVO_BENCH=ON -DVEDIZAVO_WERROR=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
# The README's commands, in order, in a fresh clone (the demo, then the
# library install and the C example against it).
VEDIZAVO_README_TEST=1 ctest --test-dir build --output-on-failure -R '^cli_readme$'

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVEDIZAVO_SANITIZE=ON -DVEDIZAVO_WERROR=ON
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

# The fuzz configuration (clang): everything builds, and each libFuzzer
# target runs 15 s on its corpus so that none of them rots.
# (The GCC builds above hold the warnings to errors.)
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEDIZAVO_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
cmake --build build-fuzz -j "$jobs"
VEDIZAVO_FUZZ_BUILD=build-fuzz ./scripts/fuzz.sh --smoke 15

# ThreadSanitizer: only the test binary is built, and only the tests that run
# handles on several threads (ctest label "threads") are run.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVEDIZAVO_TSAN=ON -DVEDIZAVO_WERROR=ON \
  -DVEDIZAVO_TOOLS=OFF
cmake --build build-tsan -j "$jobs" --target vedizavo_tests
# GCC 12's ThreadSanitizer cannot place its shadow memory under the wider
# address randomisation of newer kernels, so there it runs without it.
no_aslr=()
if [ "$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 28)" -gt 28 ]; then
  no_aslr=(setarch "$(uname -m)" -R)
fi
"${no_aslr[@]}" ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L threads

# The module and the stand-in host built for Windows, checked under Wine.
./scripts/windows_check.sh build-windows
