#!/bin/sh
# Runs every fuzz target for the given number of seconds (default 600), one
# after another, on a copy of its seed corpus, and reports per target the
# executions, the coverage reached and any finding. New inputs and crash
# inputs are kept outside the repository, in a directory named at the end.
# Usage: scripts/fuzz.sh [seconds] [target...]
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-600}
[ $# -gt 0 ] && shift
build=build-asan
out=$(mktemp -d "${TMPDIR:-/tmp}/gourlo-fuzz-run-XXXXXX")

cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DGOURLO_SANITIZE=ON -DGOURLO_FUZZ=ON >/dev/null
targets=${*:-$(ls tests/fuzz/*.cpp | sed -n 's|tests/fuzz/\(.*\)\.cpp|\1|p' | grep -v '^replay_main$')}
for target in $targets; do
  cmake --build "$build" --target "fuzz_$target" >/dev/null
done

status=0
for target in $targets; do
  mkdir -p "$out/$target/corpus" "$out/$target/crashes"
  cp tests/fuzz/corpus/"$target"/* "$out/$target/corpus/"
  log="$out/$target/log"
  # -fork keeps fuzzing after a finding, so one crash does not end the run.
  # The value profile steers inputs towards the bounds of comparisons, such as
  # a number just past what its type holds.
  (cd "$out/$target" && nice "$OLDPWD/$build/fuzz/fuzz_$target" -max_total_time="$seconds" \
    -use_value_profile=1 -fork=1 -ignore_crashes=1 -artifact_prefix="$out/$target/crashes/" \
    "$out/$target/corpus" >"$log" 2>&1) || true
  runs=$(grep -o '^#[0-9]*' "$log" | tail -1 | tr -d '#')
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1)
  # Crashes, leaks, time-outs and memory overruns; a slow input is no finding.
  crashes=$(ls "$out/$target/crashes" | grep -cv '^slow-unit-' || true)
  printf '%-16s runs %-10s %-10s findings %s\n' "$target" "${runs:-?}" "${cov:-cov: ?}" "$crashes"
  [ "$crashes" -eq 0 ] || status=1
done
echo "corpora, logs and crash inputs: $out"
exit $status
