#!/bin/bash
# Every benchmark in one run. Builds what they need in a plain optimised
# build, runs each at nice 0 with repeats, and prints each figure (a median)
# as a ratio against a reference measured in the same run, with the load
# average beside it (bench/figures.py). About eight minutes.
#
#   bench/run.sh [build directory]            (default build-bench)
#
# BENCH_ROUNDS        repeats of each measurement (default 3)
# BENCH_IDLE_SECONDS  length of each idle stretch (default 15)
# BENCH_SYNC_EVENTS   score events per sync run (default 200)
#
# The folded benchmarks: idle_key_wait (a waiting od_get_key) and idle_cpu.py
# (the test door waiting on each kind of connection) get reference_door
# waking every 50 ms beside them, the least a waiting input call may wake;
# sync_overhead.py measures its own reference, bare curl; hall_of_fame
# compares the hall with sort and head, and a score save on long score files
# with the save on 10-row files.
# Exit status 1 when any goal is missed.
set -euo pipefail
cd "$(dirname "$0")/.."

# The figures are comparable only at the default priority.
if [ "$(nice)" -ne 0 ]; then
  if [ -z "${BENCH_RENICED:-}" ]; then
    export BENCH_RENICED=1
    exec nice -n "$((-$(nice)))" "$0" "$@"
  fi
  echo "run.sh: cannot run at nice 0 (now $(nice))" >&2
  exit 2
fi

build=${1:-build-bench}
rounds=${BENCH_ROUNDS:-3}
idle_seconds=${BENCH_IDLE_SECONDS:-15}
sync_events=${BENCH_SYNC_EVENTS:-200}
python=/usr/bin/python3
missed=0

echo "building in $build"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGOURLO_SANITIZE=OFF &&
       cmake --build "$build" --target gourlo GOURLO-CONFIG session_door idle_key_wait reference_door hall_of_fame; } \
     >"$log" 2>&1; then
  cat "$log"
  exit 1
fi
build=$(cd "$build" && pwd)

load() { cut -d' ' -f1 /proc/loadavg; }

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

figure() { "$python" bench/figures.py "$@" || missed=1; }

# reference_door waking every 50 ms on a pipe, beside a folded benchmark;
# reference_stop prints its CPU share (percent of one core) since the start.
reference_start() {
  exec {reference_fd}> >(exec "$build/bench/reference_door" wake 0 50)
  reference_pid=$!
  reference_cpu=$(cut -d' ' -f1 "/proc/$reference_pid/schedstat")
  reference_since=$(date +%s%N)
}
reference_stop() {
  local cpu wall
  cpu=$(($(cut -d' ' -f1 "/proc/$reference_pid/schedstat") - reference_cpu))
  wall=$(($(date +%s%N) - reference_since))
  exec {reference_fd}>&-
  awk -v cpu="$cpu" -v wall="$wall" 'BEGIN { printf "%.4f\n", 100 * cpu / wall }'
}

echo
echo "== door sessions over a loopback socket, against reference_door"
"$python" bench/door_session.py --build "$build" --rounds "$rounds" --idle "$idle_seconds" || missed=1

echo
echo "== idle_key_wait: od_get_key waiting on a socketpair, ${idle_seconds} s x $rounds"
shares=() references=()
before=$(load)
for _ in $(seq "$rounds"); do
  reference_start
  out=$("$build/bench/idle_key_wait" "$idle_seconds") || true
  references+=("$(reference_stop)")
  echo "   $out"
  shares+=("$(sed -n 's/.*CPU: \([0-9.]*\)% of one core.*/\1/p' <<<"$out")")
done
figure "idle key wait" "$(median "${shares[@]}")" % "$(median "${references[@]}")" value 0.5 "$before" "$(load)"

echo
echo "== idle_cpu.py: the test door waiting for a key, ${idle_seconds} s per connection x $rounds"
declare -A kind_shares=()
references=()
before=$(load)
for _ in $(seq "$rounds"); do
  reference_start
  out=$("$python" bench/idle_cpu.py "$build" "$idle_seconds") || true
  references+=("$(reference_stop)")
  sed 's/^/   /' <<<"$out"
  while read -r kind share; do
    kind_shares[$kind]+=" $share"
  done < <(sed -n 's/^\([a-z]*\) .*: \([0-9.]*\)% of one core.*/\1 \2/p' <<<"$out")
done
after=$(load)
for kind in socket telnet pipe pty; do
  # shellcheck disable=SC2086
  figure "idle $kind" "$(median ${kind_shares[$kind]})" % "$(median "${references[@]}")" value 0.5 "$before" "$after"
done

echo
echo "== sync_overhead.py: GOURLO-CONFIG --sync of $sync_events events against bare curl, $rounds rounds"
before=$(load)
out=$("$python" bench/sync_overhead.py --events "$sync_events" --rounds "$rounds" --game-dir "$build/game")
sed 's/^/   /' <<<"$out"
tool=$(sed -n 's/^GOURLO-CONFIG --sync: *\([0-9.]*\) s.*/\1/p' <<<"$out")
bare=$(sed -n 's/^bare curl commands: *\([0-9.]*\) s.*/\1/p' <<<"$out")
figure "sync overhead" "$(awk -v t="$tool" -v b="$bare" 'BEGIN { print t - b }')" s "$bare" ratio 0.1 "$before" "$(load)"

echo
echo "== hall_of_fame: the hall and the exports on 100,000-row score files, against sort | head"
before=$(load)
out=$("$build/bench/hall_of_fame" 100000) || true
sed 's/^/   /' <<<"$out"
after=$(load)
read -r board sort_one < <(sed -n 's/^board (read_scores): *\([0-9.]*\) ms.*: *\([0-9.]*\) ms$/\1 \2/p' <<<"$out")
read -r exported sort_both < <(sed -n 's/^exports (export_scores): *\([0-9.]*\) ms.*: *\([0-9.]*\) ms$/\1 \2/p' <<<"$out")
figure "hall board" "$board" ms "$sort_one" ratio 1 "$before" "$after"
figure "hall exports" "$exported" ms "$sort_both" ratio 1 "$before" "$after"

echo
echo "== score save (story mode) on score files of 10 to 1,000,000 rows, against the 10-row save"
before=$(load)
out=$("$build/bench/hall_of_fame" save 10 10000 100000 1000000)
sed 's/^/   /' <<<"$out"
after=$(load)
declare -A whole=() locked=()
while read -r rows save lock; do
  whole[$rows]=$save
  locked[$rows]=$lock
done < <(sed -n 's/^save \([0-9]*\) rows: whole \([0-9.]*\) ms, under lock \([0-9.]*\) ms$/\1 \2 \3/p' <<<"$out")
for rows in 10000 100000 1000000; do
  figure "save $rows" "${whole[$rows]}" ms "${whole[10]}" ratio 2 "$before" "$after"
  figure "lock $rows" "${locked[$rows]}" ms "${locked[10]}" ratio 2 "$before" "$after"
done

exit "$missed"
