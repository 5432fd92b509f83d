#!/bin/sh
# Runs one libFuzzer target for a few seconds on a copy of its seed corpus in
# a temporary directory, so that neither new inputs nor crash files land in
# the source tree. Usage: smoke.sh FUZZER CORPUS SECONDS
set -eu
fuzzer=$1
corpus=$2
seconds=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/gourlo-fuzz-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus"
cp "$corpus"/* "$work/corpus/"
cd "$work"
"$fuzzer" -max_total_time="$seconds" -artifact_prefix="$work/" -print_final_stats=1 "$work/corpus"
