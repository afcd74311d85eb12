#!/usr/bin/env bash
# The project's test command: installs what is missing, builds with warnings as errors, runs
# every suite, and cross-compiles the core for 32-bit Windows.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
cmake --preset ci
cmake --build --preset ci -j"$jobs"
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

cmake --preset win32
cmake --build --preset win32 -j"$jobs"
echo "test.sh: all suites passed; the core cross-compiles for 32-bit Windows"
