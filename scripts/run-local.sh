#!/bin/sh
# Builds gourlo and starts a local console session in the ready game
# directory build/game (both programs and the hub folder).
set -eu
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target gourlo GOURLO-CONFIG
cd build/game
exec ./gourlo -LOCAL "$@"
