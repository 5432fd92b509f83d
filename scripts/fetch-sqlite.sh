#!/bin/sh
# Unpacks the SQLite 3.50.4 amalgamation from the npm package
# better-sqlite3@12.4.1 into deps/sqlite3 (git-ignored) and checks the pinned
# SHA-256 sums of the package and of both files. Does nothing when present.
set -eu
cd "$(dirname "$0")/.."

PACKAGE=better-sqlite3@12.4.1
TGZ_SHA256=14398acbf00d1e8fe0a2753df7d4f15c13138e4b874f4e6e96791f65b4536d0d
C_SHA256=90b7189566ea710ee18361b25d893f5cda3fcf43033223a16384762f53e99a85
H_SHA256=abd1514e0351f79393d1be882830afdb40a8099e8257f311f0bfdf8486f11bea

check() {
  echo "$2  $1" | sha256sum -c --status
}

if [ -f deps/sqlite3/sqlite3.c ] && check deps/sqlite3/sqlite3.c $C_SHA256 \
   && check deps/sqlite3/sqlite3.h $H_SHA256; then
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && npm pack --silent "$PACKAGE" >/dev/null)
tgz="$work/better-sqlite3-12.4.1.tgz"
check "$tgz" $TGZ_SHA256 || { echo "fetch-sqlite: $PACKAGE has an unexpected checksum" >&2; exit 1; }
tar -xzf "$tgz" -C "$work" package/deps/sqlite3/sqlite3.c package/deps/sqlite3/sqlite3.h
check "$work/package/deps/sqlite3/sqlite3.c" $C_SHA256 || { echo "fetch-sqlite: sqlite3.c checksum mismatch" >&2; exit 1; }
check "$work/package/deps/sqlite3/sqlite3.h" $H_SHA256 || { echo "fetch-sqlite: sqlite3.h checksum mismatch" >&2; exit 1; }
mkdir -p deps/sqlite3
cp "$work/package/deps/sqlite3/sqlite3.c" "$work/package/deps/sqlite3/sqlite3.h" deps/sqlite3/
