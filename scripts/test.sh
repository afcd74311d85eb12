#!/usr/bin/env bash
# The project's test command: installs what is missing, builds with warnings as errors (Linux,
# and both Windows builds), runs every suite: optimised, under AddressSanitizer with
# UndefinedBehaviorSanitizer and leak checks, the threaded ones under ThreadSanitizer, the
# Windows ones under wine64, and the portable layers' suites built for 32-bit x86 under qemu-i386.
#
#   bash scripts/test.sh                  every stage, in order: windows ci i386 wine asan tsan fuzz
#   bash scripts/test.sh --only asan,tsan the named stages only; ci and wine use what windows
#                                         built
#   bash scripts/test.sh --only asan -- -R Engine   the rest goes to the stages' ctest
set -euo pipefail
cd "$(dirname "$0")/.."

all_stages="windows ci i386 wine asan tsan fuzz"
# The sanitizer stages come last: the quicker stages find most faults sooner. asan runs every
# Linux suite (among them the launcher closed at any moment and the archive reader's failed
# opens, the faults that once reached main); tsan the suites whose threads are all ours. Each
# sanitizer build is made once and kept, and ccache makes a rebuild after a change cheap.
stages="windows ci i386 wine asan tsan fuzz"
if [ "${1:-}" = "--only" ] && [ -n "${2:-}" ]; then
  stages=${2//,/ }
  for s in $stages; do
    [[ " $all_stages " == *" $s "* ]] || { echo "test.sh: no stage '$s' ($all_stages)"; exit 2; }
  done
  shift 2
fi
ctest_extra=()
if [ "${1:-}" = "--" ]; then
  shift
  ctest_extra=("$@")
elif [ $# -gt 0 ]; then
  echo "usage: bash scripts/test.sh [--only stage[,stage...]] [-- ctest options]"
  echo "stages: $all_stages"
  exit 2
fi
wanted() { [[ " $stages " == *" $1 "* ]]; }

bash scripts/setup.sh
jobs=$(nproc)
# Paths inside the checkout reach ccache relative to it, and the folder a compile runs in is not
# hashed (ccache would for a build with debug information): a clone anywhere on the machine hits
# what an earlier clone compiled. The price is the compile folder recorded in the debug
# information, which is that earlier clone's; the stacks the suites print name functions and
# files all the same. Five builds with debug information need more than ccache's default 5 GB.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
[ -n "${CCACHE_MAXSIZE:-}" ] || export CCACHE_MAXSIZE=20G

# What each stage cost, printed at the end (the README quotes these).
timings=()
stage_begin() { stage_name=$1; stage_start=$SECONDS; echo "test.sh: stage $1"; }
stage_end() {
  local s=$((SECONDS - stage_start))
  timings+=("$(printf '%-8s %3dm%02ds  load %s' "$stage_name" $((s / 60)) $((s % 60)) \
    "$(cut -d' ' -f1-3 /proc/loadavg)")")
}

# A sanitizer writes its reports to files (the presets' log_path): a report counts even when
# the program that found the fault still ended with status 0, was killed by its test, or was a
# child whose output no harness reads. Any file there fails the stage.
# Open to every user: the polkit suite runs our programs as a test user too.
fresh_reports() { rm -rf "$1"; mkdir -p -m 1777 "$1"; }
no_reports() {
  local found=0 f
  for f in "$1"/*; do
    [ -e "$f" ] || continue
    found=1
    echo "test.sh: sanitizer report $f:"
    cat "$f"
  done
  return $found
}
# ctest under a sanitizer, then the reports; the stage fails on either.
sanitized_ctest() {
  local reports=$1 rc=0
  shift
  fresh_reports "$reports"
  ctest "$@" || rc=$?
  no_reports "$reports" || rc=1
  if [ $rc -ne 0 ]; then
    echo "test.sh: stage $stage_name failed"
    exit 1
  fi
}

if wanted windows; then
  stage_begin windows
  # The native suites that drive the Windows programs find them in build/win64. The libraries
  # are cross-built once per clone (build/win-deps) and reused afterwards.
  bash scripts/win-deps.sh
  cmake --preset win32
  cmake --build --preset win32 -j"$jobs"
  bash scripts/check-imports.sh build/win32
  cmake --preset win64
  cmake --build --preset win64 -j"$jobs"
  stage_end
fi

if wanted ci || wanted wine; then
  # Windows programs run on displays of test.sh's, never on a suite's private one: the
  # prefix's desktop process starts on the display of the first program that needs it and
  # serves every later one, so it must outlive them all; and wine takes the screen's size
  # from that display. The ci stage's suites expect 1024 x 768 with a white root
  # (tests/wine/WineDesktop.cpp) and take turns on it (their wine_prefix lock).
  xvfbs=()
  trap 'wineserver -k || true; kill "${xvfbs[@]}" 2> /dev/null || true' EXIT
  start_display() { # $1 = geometry, then Xvfb's options; sets display
    local number geometry=$1
    shift
    number=$(mktemp)
    Xvfb -displayfd 3 -screen 0 "$geometry" "$@" -nolisten tcp 3> "$number" > /dev/null 2>&1 &
    xvfbs+=($!)
    for _ in $(seq 100); do [ -s "$number" ] && break; sleep 0.1; done
    [ -s "$number" ] || { echo "test.sh: Xvfb did not start"; exit 1; }
    display=":$(head -1 "$number")"
    rm -f "$number"
  }
  # One wine prefix for the whole run, kept up by a persistent wineserver so that each Windows
  # program starts quickly; its first creation is the slow part. The server is started first:
  # one that wineboot started would refuse a second, persistent one (as does one still up from
  # earlier work in this prefix, which then serves instead).
  export WINEPREFIX=$PWD/build/win64/wineprefix WINEDEBUG=-all
  mkdir -p "$WINEPREFIX"
  wineserver -p || true
  # The server just started may not answer yet; a first boot that lost that race ends quietly
  # with a half-made prefix, so it is tried once more (it finishes what the first one began).
  # Its output goes nowhere: a process it leaves running would hold a pipe open.
  start_display 1024x768x24 -wr
  export KELRA_WINE_DISPLAY=$display
  if ! DISPLAY=$display wineboot -i < /dev/null > /dev/null 2>&1; then
    echo "test.sh: wineboot failed once; trying again"
    sleep 3
    DISPLAY=$display wineboot -i < /dev/null > /dev/null 2>&1
  fi
fi

if wanted ci; then
  stage_begin ci
  cmake --preset ci
  cmake --build --preset ci -j"$jobs"
  # The game-folder tar.gz; launcher_package_tests unpacks and runs it.
  cmake --build --preset ci --target package
  # Suites that need a display get their own Xvfb from the tests themselves.
  ctest --preset ci -j"$jobs" --timeout 600 "${ctest_extra[@]}"
  stage_end
fi

if wanted i386; then
  stage_begin i386
  # The portable layers' suites with 32-bit sizes, as the shipped Windows build has them. These
  # machines refuse 32-bit code natively: qemu-i386 runs the suites (the test preset's
  # emulator) and, through a binfmt_misc entry, the 32-bit children they start.
  if [ ! -e /proc/sys/fs/binfmt_misc/qemu-i386 ]; then
    [ -e /proc/sys/fs/binfmt_misc/register ] ||
      mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
    # i386 ELF executables and shared objects; F: the interpreter is opened now, once.
    printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F' \
      > /proc/sys/fs/binfmt_misc/register
  fi
  cmake --preset i386
  cmake --build --preset i386 -j"$jobs"
  ctest --preset i386 -j"$jobs" --timeout 600 "${ctest_extra[@]}"
  stage_end
fi

if wanted wine; then
  stage_begin wine
  # One X display for every Windows program of the stage: each starting a private Xvfb (the
  # suites' own fallback) ties the prefix's desktop process to the first one's display, and
  # windows made after that display went away fail to appear. The prefix's own processes
  # start again on it, with no pipe of a test: one a test started would hold its output open,
  # and ctest would wait for it to the timeout.
  start_display 1920x1080x24
  wineserver -k || true
  wineserver -p || true
  DISPLAY=$display wineboot \
    < /dev/null > /dev/null 2>&1 || true
  DISPLAY=$display ctest --preset win64 -j"$jobs" --timeout 600 "${ctest_extra[@]}"
  stage_end
fi

if wanted asan; then
  stage_begin asan
  # Every Linux suite, ASan + UBSan with leak checks (options: the asan test preset). The
  # suites of the Windows programs (label wine) stay with the ci stage: what they run is not
  # instrumented.
  cmake --preset asan
  cmake --build --preset asan -j"$jobs"
  # The package suite unpacks and runs this build's own tar.gz.
  cmake --build --preset asan --target package
  sanitized_ctest build/asan/reports --preset asan -j"$jobs" --timeout 900 -LE '^wine$' \
    "${ctest_extra[@]}"
  stage_end
fi

if wanted tsan; then
  stage_begin tsan
  # The suites whose threads are ours and that load no Qt GUI (label tsan; the preset's
  # filter), built alone: Qt and GLib are not built with TSan.
  cmake --preset tsan
  cmake --build --preset tsan -j"$jobs" --target tsan_suites
  sanitized_ctest build/tsan/reports --preset tsan -j"$jobs" --timeout 900 "${ctest_extra[@]}"
  stage_end
fi

if wanted fuzz; then
  stage_begin fuzz
  # The parsers of outside input under libFuzzer with ASan and UBSan (tests/fuzz): every kept
  # input and past finding once, then each target for 10 seconds. Its build is the parsers'
  # libraries alone. Longer runs: scripts/fuzz.sh, docs/fuzzing.md.
  bash scripts/fuzz.sh --replay || { echo "test.sh: stage fuzz failed"; exit 1; }
  bash scripts/fuzz.sh 10 || { echo "test.sh: stage fuzz failed"; exit 1; }
  stage_end
fi

printf 'test.sh: %s\n' "${timings[@]}"
echo "test.sh: all stages passed ($stages)"
