#!/bin/sh
# Installs what building and testing gourlo needs on a fresh Debian machine:
# the Debian packages below and the pinned SQLite amalgamation. As root it
# installs what is missing; otherwise it prints the one command to run.
set -eu
cd "$(dirname "$0")/.."

packages="cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev python3-pytest python3-pyte python3-pexpect telnet faketime curl openssl ccache groff-base man-db strace"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
command -v npm >/dev/null 2>&1 || missing="$missing npm"

if [ -n "$missing" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages. Run as root:"
    echo "  apt-get install -y$missing"
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q >/dev/null || true
  apt-get install -y -q $missing >/dev/null
fi

scripts/fetch-sqlite.sh
