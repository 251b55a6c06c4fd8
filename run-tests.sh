#!/bin/sh
# Builds everything (plain and with ASan + UBSan) and runs every test.
set -e
cd "$(dirname "$0")"
jobs=$(nproc 2>/dev/null || echo 4)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DATM_SANITIZE=ON
cmake --build build-asan -j "$jobs"
# Leak checks are off: module memory lives as long as the module, and the
# fatal-exit paths end processes with their buffers in use by design.
ASAN_OPTIONS=detect_leaks=0 ctest --test-dir build-asan --output-on-failure -j "$jobs"
