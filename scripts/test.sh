#!/usr/bin/env bash
# The project's test command: installs what is missing, builds with warnings as errors (Linux,
# and both Windows builds), runs every suite: optimised, under AddressSanitizer with
# UndefinedBehaviorSanitizer and leak checks, the threaded ones under ThreadSanitizer, the
# Windows ones under wine64, and the portable layers' suites built for 32-bit x86 under qemu-i386.
#
#   bash scripts/test.sh                  every stage: windows ci i386 wine asan tsan fuzz
#   bash scripts/test.sh --only asan,tsan the named stages only; ci and wine use what windows
#                                         built
#   bash scripts/test.sh --only asan -- -R Engine   the rest goes to the stages' ctest
#
# Two lanes: the builds run one after another in the background (scripts/test-builds.sh, at a
# lower priority, each build's output in build/lanes/<build>.log), and each stage's suites run
# as soon as the build they need is done. Compiling keeps both cores busy while most suites
# spend their time waiting for browsers, servers and windows, so the next build takes the
# cores the suites leave idle; the suites keep the priority, and they wait for conditions, not
# for fixed times, so a busy machine slows them without failing them.
set -euo pipefail
cd "$(dirname "$0")/.."

all_stages="windows ci i386 wine asan tsan fuzz"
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
run_start=$SECONDS
# Paths inside the checkout reach ccache relative to it, and the folder a compile runs in is not
# hashed (ccache would for a build with debug information): a clone anywhere on the machine hits
# what an earlier clone compiled. The price is the compile folder recorded in the debug
# information, which is that earlier clone's; the stacks the suites print name functions and
# files all the same. Five builds with debug information need more than ccache's default 5 GB.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
[ -n "${CCACHE_MAXSIZE:-}" ] || export CCACHE_MAXSIZE=20G

# What each build and each stage's suites cost, printed at the end (the README quotes these).
timings=()
stage_begin() { stage_name=$1; stage_start=$SECONDS; echo "test.sh: stage $1 (suites)"; }
stage_end() {
  local s=$((SECONDS - stage_start))
  timings+=("$(printf 'suites %-8s %3dm%02ds  load %s' "$stage_name" $((s / 60)) $((s % 60)) \
    "$(cut -d' ' -f1-3 /proc/loadavg)")")
}

# --- the build lane ----------------------------------------------------------------------------
# ci first: its suites are the longest and start while the Windows libraries and programs build.
builds=()
for b in ci windows i386 asan tsan fuzz; do
  if wanted "$b"; then builds+=("$b"); fi
done
lane=build/lanes
rm -rf "$lane"
mkdir -p "$lane"
lane_pid=
xvfbs=()
cleanup() {
  # The lane is a session of its own: its compilers go with it.
  if [ -n "$lane_pid" ]; then kill -- -"$lane_pid" 2> /dev/null || true; fi
  if [ ${#xvfbs[@]} -gt 0 ]; then
    wineserver -k 2> /dev/null || true
    kill "${xvfbs[@]}" 2> /dev/null || true
  fi
}
trap cleanup EXIT
if [ ${#builds[@]} -gt 0 ]; then
  setsid nice -n 10 bash scripts/test-builds.sh "$lane" "${builds[@]}" < /dev/null &
  lane_pid=$!
  echo "test.sh: building ${builds[*]} (logs: $lane/<build>.log)"
fi
# Waits for a build of the lane; a failed one ends the run with the end of its log.
wait_built() {
  local b=$1
  while [ ! -e "$lane/$b.built" ]; do
    if [ -e "$lane/$b.failed" ] || ! kill -0 "$lane_pid" 2> /dev/null; then
      [ -e "$lane/$b.built" ] && break
      echo "test.sh: build $b failed; the end of $lane/$b.log:"
      tail -n 80 "$lane/$b.log" 2> /dev/null || true
      exit 1
    fi
    sleep 1
  done
  local s
  s=$(cat "$lane/$b.built")
  timings+=("$(printf 'build  %-8s %3dm%02ds' "$b" $((s / 60)) $((s % 60)))")
  echo "test.sh: build $b done ($s s)"
}
# The builds each stage's suites need (ci's wine-labelled suites also wait for windows).
stage_build() {
  case $1 in
    wine) wanted windows && wait_built windows || true ;;
    *) wanted "$1" && [[ " ${builds[*]} " == *" $1 "* ]] && wait_built "$1" || true ;;
  esac
}
built_once=()
await() {
  [[ " ${built_once[*]} " == *" $1 "* ]] && return 0
  built_once+=("$1")
  stage_build "$1"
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

if wanted ci || wanted wine; then
  # Windows programs run on displays of test.sh's, never on a suite's private one: the
  # prefix's desktop process starts on the display of the first program that needs it and
  # serves every later one, so it must outlive them all; and wine takes the screen's size
  # from that display. The ci stage's suites expect 1024 x 768 with a white root
  # (tests/wine/WineDesktop.cpp) and take turns on it (their wine_prefix lock).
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
  # program starts quickly; its first creation is the slow part, done first, while the first
  # build runs. The server is started first: one that wineboot started would refuse a second,
  # persistent one (as does one still up from earlier work in this prefix, which then serves
  # instead).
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
  await ci
  stage_begin ci
  # Suites that need a display get their own Xvfb from the tests themselves. Those that drive
  # the Windows programs (label wine) wait for the Windows build; the others run meanwhile.
  if wanted windows; then
    ctest --preset ci -j"$jobs" --timeout 600 -LE '^wine$' "${ctest_extra[@]}"
    await wine
    ctest --preset ci -j"$jobs" --timeout 600 -L '^wine$' "${ctest_extra[@]}"
  else
    ctest --preset ci -j"$jobs" --timeout 600 "${ctest_extra[@]}"
  fi
  stage_end
fi

if wanted wine; then
  await wine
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

if wanted i386; then
  await i386
  stage_begin i386
  # The portable layers' suites with 32-bit sizes, as the shipped Windows build has them, under
  # qemu-i386 (the build registered it for the 32-bit children they start).
  ctest --preset i386 -j"$jobs" --timeout 600 "${ctest_extra[@]}"
  stage_end
fi

if wanted asan; then
  await asan
  stage_begin asan
  # Every Linux suite, ASan + UBSan with leak checks (options: the asan test preset). The
  # suites of the Windows programs (label wine) stay with the ci stage: what they run is not
  # instrumented.
  sanitized_ctest build/asan/reports --preset asan -j"$jobs" --timeout 900 -LE '^wine$' \
    "${ctest_extra[@]}"
  stage_end
fi

if wanted tsan; then
  await tsan
  stage_begin tsan
  # The suites whose threads are ours and that load no Qt GUI (label tsan; the preset's filter).
  sanitized_ctest build/tsan/reports --preset tsan -j"$jobs" --timeout 900 "${ctest_extra[@]}"
  stage_end
fi

if wanted fuzz; then
  await fuzz
  stage_begin fuzz
  # The parsers of outside input under libFuzzer with ASan and UBSan (tests/fuzz): every kept
  # input and past finding once, then each target for 10 seconds. Longer runs: scripts/fuzz.sh,
  # docs/fuzzing.md.
  bash scripts/fuzz.sh --replay || { echo "test.sh: stage fuzz failed"; exit 1; }
  bash scripts/fuzz.sh 10 || { echo "test.sh: stage fuzz failed"; exit 1; }
  stage_end
fi

total=$((SECONDS - run_start))
printf 'test.sh: %s\n' "${timings[@]}"
printf 'test.sh: all stages passed (%s) in %dm%02ds\n' "$stages" $((total / 60)) $((total % 60))
