#!/usr/bin/env bash
# The test command's builds, one after another (scripts/test.sh starts this in the background
# and runs each stage's suites as soon as the build they need is done, while the next build
# goes on beside them at a lower priority).
#
#   bash scripts/test-builds.sh <lane folder> <build>...  builds: ci windows i386 asan tsan fuzz
#
# For each build it writes <lane folder>/<build>.log (the whole output), then <build>.built
# holding the seconds it took, or <build>.failed; after a failure it stops.
set -euo pipefail
cd "$(dirname "$0")/.."
lane=$1
shift
jobs=$(nproc)

build_windows() {
  # The native suites that drive the Windows programs find them in build/win64. The libraries
  # are cross-built once per machine (a copy kept in the user's cache folder) and reused.
  bash scripts/win-deps.sh
  cmake --preset win32
  cmake --build --preset win32 -j"$jobs"
  bash scripts/check-imports.sh build/win32
  cmake --preset win64
  cmake --build --preset win64 -j"$jobs"
}

build_ci() {
  cmake --preset ci
  cmake --build --preset ci -j"$jobs"
  # The game-folder tar.gz; launcher_package_tests unpacks and runs it.
  cmake --build --preset ci --target package
}

build_i386() {
  # These machines refuse 32-bit code natively: qemu-i386 runs the suites (the test preset's
  # emulator) and, through a binfmt_misc entry, the 32-bit programs they and the build start.
  if [ ! -e /proc/sys/fs/binfmt_misc/qemu-i386 ]; then
    [ -e /proc/sys/fs/binfmt_misc/register ] ||
      mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
    # i386 ELF executables and shared objects; F: the interpreter is opened now, once.
    printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F' \
      > /proc/sys/fs/binfmt_misc/register
  fi
  cmake --preset i386
  cmake --build --preset i386 -j"$jobs"
}

build_asan() {
  cmake --preset asan
  cmake --build --preset asan -j"$jobs"
  # The package suite unpacks and runs this build's own tar.gz.
  cmake --build --preset asan --target package
}

build_tsan() {
  # The suites whose threads are ours and that load no Qt GUI, built alone: Qt and GLib are not
  # built with TSan.
  cmake --preset tsan
  cmake --build --preset tsan -j"$jobs" --target tsan_suites
}

build_fuzz() {
  # The parsers' libraries and their libFuzzer targets (clang), nothing else.
  cmake --preset fuzz
  cmake --build --preset fuzz -j"$jobs"
}

for build; do
  start=$SECONDS
  if "build_$build" > "$lane/$build.log" 2>&1; then
    echo $((SECONDS - start)) > "$lane/$build.built"
  else
    echo $((SECONDS - start)) > "$lane/$build.failed"
    exit 1
  fi
done
