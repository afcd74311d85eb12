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

# The hash can only hide on the second core as far as that core is idle in the unsigned run:
# the pairs show each run's whole-machine busy and idle time.
bench_pairs "${PAIRS:-10}" unsigned "$(engine unsigned "")" \
    signed "$(engine signed "ReleasePublicKey=$pub\\n")" "$reset"
