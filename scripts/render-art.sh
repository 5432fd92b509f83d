#!/bin/sh
# Builds tests/tools/render_art and renders every picture of the art panel to
# PNG with ansilove, twice: as a blinking terminal shows it at rest
# (NAME.png) and with bright backgrounds (NAME-ice.png). The viewer gets one
# spare column so that the line ends do not wrap.
# Usage: scripts/render-art.sh [OUTPUT-DIRECTORY]   (default: a new temporary directory)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${GOURLO_BUILD:-$root/build}
out=${1:-$(mktemp -d "${TMPDIR:-/tmp}/gourlo-art.XXXXXX")}
mkdir -p "$out"
[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target render_art >/dev/null
"$build/tests/render_art" "$out"
for ans in "$out"/*.ans; do
  base=${ans%.ans}
  ansilove -q -c 31 -R 2 -o "$base.png" "$ans" >/dev/null
  ansilove -q -i -c 31 -R 2 -o "$base-ice.png" "$ans" >/dev/null
done
echo "$out"
