#!/usr/bin/env bash
# What signing costs the player: kelra2update installing one file of BIG_MIB (default 1024) MiB
# into an empty installation from a release kelra2publish made, unsigned and signed
# (ReleasePublicKey set: the manifest checked first, SHA-256 and the size limit taken while the
# bytes stream, beside the CRC), side by side with hyperfine, served by nginx on loopback, with
# curl fetching the same file as the floor.
# Usage: core/update/bench/bench-signed.sh [build folder, default build/ci]
# Environment: RUNS (default 3; after one warm-up run of each), PAIRS (default 10), BIG_MIB.
set -euo pipefail
build=$(realpath "${1:-build/ci}")
runs=${RUNS:-3}
big_mib=${BIG_MIB:-1024}
tool="$build/tools/update-cli/kelra2update"
publisher="$build/tools/publish/kelra2publish"

source "$(dirname "$0")/../../../bench/loopback-nginx.sh"
bench_work bench-signed
bench_nginx "keepalive_requests 100000;"

mkdir -p "$work/game/data" "$work/launcher" "$work/unsigned" "$work/signed" "$work/out"
head -c "$((big_mib << 20))" /dev/urandom > "$work/game/data/big.bin"
printf 'the launcher\n' > "$work/launcher/kelra2launcher"
cat > "$work/publish.ini" <<INI
Game = game
BaseUrl = $base
ArchivePassword = bench-password-17
Launcher = launcher/kelra2launcher
LastVersion = 2001
CurrentVersion = 2.0.0.1
INI
"$publisher" --out "$work/unsigned" "$work/publish.ini" > /dev/null
pub=$("$publisher" --new-key "$work/release.key" | sed -n 's/^ReleasePublicKey = //p')
"$publisher" --out "$work/signed" --signing-key "$work/release.key" "$work/publish.ini" > /dev/null

mkdir -p "$work/inst"
cp "$work/launcher/kelra2launcher" "$work/inst/"
printf '#!/bin/sh\n' > "$work/updater.image"
cp "$work/updater.image" "$work/inst/ZulLauncher"
cat "$work"/unsigned/update/vardo_2.0.0.1/files/data/* > /dev/null # served from the page cache

# Each command points nginx's root at its release and writes its settings, then runs the engine.
engine() { # $1 = unsigned|signed, $2 = extra settings line
    echo "sh -c 'ln -sfn $work/$1/update $work/www/update && printf \"UpdateBaseUrl=%s\\n$2\" $base > $work/inst/kelra2.settings && $tool --updater-image $work/updater.image $work/inst > /dev/null'"
}
reset="rm -rf $work/inst/data $work/inst/launcher/accepted-release $work/out/* && sync"
for mode in unsigned signed; do
    eval "$reset"
    line=""; [[ $mode == signed ]] && line="ReleasePublicKey=$pub\\n"
    sh -c "$(engine $mode "$line" | sed "s/^sh -c '//; s/'\$//")" 2> /dev/null ||
        { echo "the $mode engine run failed" >&2; exit 1; }
    cmp "$work/inst/data/big.bin" "$work/game/data/big.bin"
    # The signed run must really have checked the manifest: it records the sequence it accepted.
    if [[ $mode == signed && ! -s $work/inst/launcher/accepted-release ]]; then
        echo "the signed run accepted no release" >&2; exit 1
    fi
done

echo "machine: $(nproc) cores; load $(cut -d' ' -f1-3 /proc/loadavg); nginx $(nginx -v 2>&1 | sed 's/.*\///'), $(curl --version | head -1 | cut -d' ' -f1-2)"
echo "== one file of $big_mib MiB"
hyperfine --warmup 1 --runs "$runs" --prepare "$reset" \
    -n "curl" "curl -s -o $work/out/big.bin $base/update/vardo_2.0.0.1/files/data/big.bin" \
    -n "kelra2update unsigned" "$(engine unsigned "")" \
    -n "kelra2update signed" "$(engine signed "ReleasePublicKey=$pub\\n")" 2>&1 | grep -v '^$'

# The machine's own noise (a virtual machine's page cache, its neighbours) moves a run's time by
# a third; drift between hyperfine's blocks of runs then weighs on one side. So the ratio is also
# taken from PAIRS (default 10) runs made alternately, unsigned then signed, as the median of the
# pairs' ratios, with the whole machine's CPU time over each run (/proc/stat: busy = user + nice
# + system + irq + softirq; idle = idle + iowait): the hash can only hide on the second core as
# far as that core is idle in the unsigned run.
machine() { awk '/^cpu /{printf "%d %d\n", $2+$3+$4+$7+$8, $5+$6}' /proc/stat; }
hz=$(getconf CLK_TCK)
one_run() { # $1 = mode; prints "wall busy idle" in seconds
    eval "$reset"
    local line=""; [[ $1 == signed ]] && line="ReleasePublicKey=$pub\\n"
    local b0 i0 b1 i1 t0 t1
    read -r b0 i0 < <(machine); t0=$(date +%s%N)
    sh -c "$(engine "$1" "$line" | sed "s/^sh -c '//; s/'\$//")" 2> /dev/null
    t1=$(date +%s%N); read -r b1 i1 < <(machine)
    echo "$(( (t1 - t0) / 1000000 )) $(( (b1 - b0) * 1000 / hz )) $(( (i1 - i0) * 1000 / hz ))"
}
pairs=${PAIRS:-10}
echo "== $pairs pairs, alternately (ms: wall / machine busy / machine idle)"
for p in $(seq "$pairs"); do
    echo "$(one_run unsigned) $(one_run signed)"
done | tee "$work/pairs" | awk '{printf "unsigned %5d / %5d / %5d   signed %5d / %5d / %5d   %.2fx\n", $1,$2,$3,$4,$5,$6,$4/$1}'
awk '{print $4/$1}' "$work/pairs" | sort -g | awk '{r[NR]=$1} END{m = NR%2 ? r[(NR+1)/2] : (r[NR/2]+r[NR/2+1])/2; printf "signed / unsigned: median %.2fx, range %.2fx ... %.2fx over %d pairs\n", m, r[1], r[NR], NR}'
