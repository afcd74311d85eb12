#!/usr/bin/env bash
# The parsers of outside input under libFuzzer, with ASan and UBSan (preset fuzz, tests/fuzz).
#
#   bash scripts/fuzz.sh [seconds-per-target] [target...]   fuzz each target (default 60 s, all)
#   bash scripts/fuzz.sh --replay [target...]               every kept input once, no fuzzing
#   bash scripts/fuzz.sh --merge [seconds] [target...]      also keep what adds coverage
#
# Each target starts from its kept corpus (tests/fuzz/corpus/<target>) and its past findings
# (tests/fuzz/regressions/<target>). New inputs go to a scratch folder, and back into the kept
# corpus only with --merge (minimised: only inputs that add coverage). A crash or a failed
# check writes its input to tests/fuzz/regressions/<target>/ and fails the run, after the other
# targets ran. Targets run one at a time, in one process each (no -jobs/-workers forks).
set -euo pipefail
cd "$(dirname "$0")/.."

mode=fuzz
merge=0
while [ $# -gt 0 ]; do
  case $1 in
    --replay) mode=replay; shift ;;
    --merge) merge=1; shift ;;
    *) break ;;
  esac
done
seconds=60
if [ $# -gt 0 ] && [[ $1 =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
fi

all_targets="fuzz_server_lists fuzz_settings fuzz_profile fuzz_manifest fuzz_http_head fuzz_gif
  fuzz_page_commands fuzz_install_names fuzz_archive_entries fuzz_devtools"
targets=${*:-$all_targets}
for t in $targets; do
  [[ " $(echo $all_targets) " == *" $t "* ]] || { echo "fuzz.sh: no target '$t'"; exit 2; }
done

export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
[ -n "${CCACHE_MAXSIZE:-}" ] || export CCACHE_MAXSIZE=20G
cmake --preset fuzz > /dev/null
cmake --build --preset fuzz -j"$(nproc)"

# Leak checks on, and UBSan's findings fatal (the preset's flags make them so already).
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:${UBSAN_OPTIONS:-}"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=()
for t in $targets; do
  exe=build/fuzz/tests/fuzz/$t
  corpus=tests/fuzz/corpus/$t
  regressions=tests/fuzz/regressions/$t
  mkdir -p "$corpus" "$regressions"
  log=$scratch/$t.log
  rc=0
  if [ $mode = replay ]; then
    # -runs=0: every input of the folders once, then stop.
    # A failing input is already in one of the folders: no copy of it in the checkout.
    "$exe" -runs=0 -artifact_prefix="$scratch/" "$corpus" "$regressions" > "$log" 2>&1 || rc=$?
    count=$(find "$corpus" "$regressions" -type f | wc -l)
    if [ $rc -eq 0 ]; then
      echo "fuzz.sh: $t: $count kept inputs replayed"
    fi
  else
    mkdir -p "$scratch/$t"
    TIMEFORMAT='%U %S'
    { time "$exe" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$regressions/" "$scratch/$t" "$corpus" "$regressions" \
        > "$log" 2>&1 || rc=$?; } 2> "$scratch/$t.time"
    read -r user sys < "$scratch/$t.time"
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    secs=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    # Executions per second of the clock (libFuzzer's figure) and per CPU second: on a busy
    # machine only the second says how fast the target is.
    cpu=$(awk "BEGIN { print $user + $sys }")
    echo "fuzz.sh: $t: ${runs:-0} runs, ${secs:-?} per second," \
      "$(awk "BEGIN { if ($cpu > 0) printf \"%d\", ${runs:-0} / $cpu; else print \"?\" }") per CPU" \
      "second, CPU $cpu s (user $user, system $sys)"
    if [ $rc -eq 0 ] && [ $merge -eq 1 ]; then
      "$exe" -merge=1 "$corpus" "$scratch/$t" > "$scratch/$t.merge" 2>&1 || rc=$?
      echo "fuzz.sh: $t: corpus now $(find "$corpus" -type f | wc -l) inputs"
    fi
  fi
  if [ $rc -ne 0 ]; then
    echo "fuzz.sh: $t FAILED (status $rc); its output:"
    tail -60 "$log"
    failed+=("$t")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz.sh: findings in ${failed[*]} (inputs in tests/fuzz/regressions/)"
  exit 1
fi
echo "fuzz.sh: passed ($mode: $(echo $targets))"
