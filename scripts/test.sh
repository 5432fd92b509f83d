#!/bin/sh
# Builds everything and runs every test: once on a Release build with GCC (as
# packagers and most sysops build it, assertions off), once on an
# AddressSanitizer + UndefinedBehaviorSanitizer build with clang, which also
# builds the fuzz targets with libFuzzer and runs each for a few seconds.
set -eu
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DGOURLO_SANITIZE=OFF >/dev/null
cmake --build build
ctest --test-dir build -j"$jobs" --output-on-failure

cmake -S . -B build-asan -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DGOURLO_SANITIZE=ON -DGOURLO_FUZZ=ON >/dev/null
cmake --build build-asan
ctest --test-dir build-asan -j"$jobs" --output-on-failure
