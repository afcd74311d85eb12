#!/usr/bin/env bash
# The project's test command: installs what is missing, builds with warnings as errors (Linux,
# and both Windows builds), runs every suite, the Windows ones under wine64.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)

# Windows first: the native suites that drive the Windows programs find them in build/win64.
# The libraries are cross-built once per clone (build/win-deps) and reused afterwards.
bash scripts/win-deps.sh
cmake --preset win32
cmake --build --preset win32 -j"$jobs"
bash scripts/check-imports.sh build/win32
cmake --preset win64
cmake --build --preset win64 -j"$jobs"

# One wine prefix for the whole run, kept up by a persistent wineserver so that each Windows
# program starts quickly; its first creation is the slow part. The server is started first: one
# that wineboot started would refuse a second, persistent one (as does one still up from earlier
# work in this prefix, which then serves instead).
export WINEPREFIX=$PWD/build/win64/wineprefix WINEDEBUG=-all
mkdir -p "$WINEPREFIX"
wineserver -p || true
trap 'wineserver -k || true' EXIT
# The server just started may not answer yet; a first boot that lost that race ends quietly with
# a half-made prefix, so it is tried once more (it finishes what the first one began).
if ! wineboot -i; then
  echo "test.sh: wineboot failed once; trying again"
  sleep 3
  wineboot -i
fi

cmake --preset ci
cmake --build --preset ci -j"$jobs"
# The game-folder tar.gz; launcher_package_tests unpacks and runs it.
cmake --build --preset ci --target package
# Suites that need a display get their own Xvfb from the tests themselves.
ctest --preset ci -j"$jobs" --timeout 600

# Closing the launcher mid-way, again on an AddressSanitizer build: only the launcher and that
# suite are built with it (docs/threads.md).
cmake --preset asan
cmake --build --preset asan -j"$jobs" --target kelra2launcher launcher_close_tests
ctest --preset asan -R '^Moments/CloseAtAnyMoment\.' --timeout 600

# The archive reader under LeakSanitizer: every failed open (a truncated download) must free
# what it took. Only that suite is built, so this costs little.
cmake --preset lsan
cmake --build --preset lsan -j"$jobs" --target archive_tests
ctest --preset lsan -j"$jobs" --timeout 600

ctest --preset win64 -j"$jobs" --timeout 600
echo "test.sh: all suites passed, on Linux and under wine64"
