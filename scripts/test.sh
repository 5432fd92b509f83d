#!/bin/sh
# Builds everything and runs every test: once on a normal build, once on an
# AddressSanitizer + UndefinedBehaviorSanitizer build.
set -eu
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
jobs=$(nproc)

for variant in build:OFF build-asan:ON; do
  dir=${variant%%:*}
  sanitize=${variant#*:}
  cmake -S . -B "$dir" -G Ninja -DGOURLO_SANITIZE="$sanitize" >/dev/null
  cmake --build "$dir"
  ctest --test-dir "$dir" -j"$jobs" --output-on-failure
done
