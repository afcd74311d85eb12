#!/usr/bin/env bash
# What a signed release costs the integrity scan: kelra2update on an installation whose every
# file matches a release kelra2publish made with a signing key, without ReleasePublicKey (the
# CRC-32 of each file against files.ini) and with it: the first signed scan (the records of
# verified files removed before each run: size and SHA-256 of every file against the manifest's
# entry for it as installed) and the next ones (files unchanged since they were verified are not
# read), warm (the files in the page cache), side by side with hyperfine, and alternate pairs
# with the machine's busy and idle time.
# Usage: core/update/bench/bench-signed-scan.sh [build folder, default build/ci]
# Environment: FILES (default 2000), TOTAL_MIB (default 1024), RUNS (default 5), PAIRS (default 6).
set -euo pipefail
here=$(dirname "$(realpath "$0")")
build=$(realpath "${1:-build/ci}")
files=${FILES:-2000}
total_mib=${TOTAL_MIB:-1024}
runs=${RUNS:-5}
tool="$build/tools/update-cli/kelra2update"
publisher="$build/tools/publish/kelra2publish"

source "$here/../../../bench/loopback-nginx.sh"
bench_work bench-signed-scan
bench_nginx

# The game build is the tree; the installation holds the same files (hard links: one copy in
# the page cache, as a player's installation has).
python3 "$here/make-scan-tree.py" "$work/tree" "$files" "$total_mib" "$base" > /dev/null
mkdir -p "$work/launcher"
printf 'the launcher\n' > "$work/launcher/kelra2launcher"
cat > "$work/publish.ini" <<INI
Game = tree/inst
Output = www
BaseUrl = $base
ArchivePassword = bench-password-17
Launcher = launcher/kelra2launcher
LastVersion = 2001
CurrentVersion = 2.0.0.1
INI
pub=$("$publisher" --new-key "$work/release.key" | sed -n 's/^ReleasePublicKey = //p')
"$publisher" --signing-key "$work/release.key" "$work/publish.ini" > /dev/null
cp -al "$work/tree/inst" "$work/inst"
cp "$work/launcher/kelra2launcher" "$work/inst/"
printf '#!/bin/sh\n' > "$work/updater.image"
cp "$work/updater.image" "$work/inst/ZulLauncher"

scan() { # $1: the settings' extra line
    echo "printf 'UpdateBaseUrl=%s\\n$1' $base > $work/inst/kelra2.settings && $tool --updater-image $work/updater.image $work/inst > /dev/null"
}
unsigned=$(scan "")
signed=$(scan "ReleasePublicKey=$pub\\n")
first="rm -f $work/inst/launcher/verified-files && $signed"
sh -c "$unsigned" || { echo "the unsigned scan did not end up to date" >&2; exit 1; }
sh -c "$signed" || { echo "the signed scan did not end up to date" >&2; exit 1; }
[[ -s $work/inst/launcher/accepted-release ]] || { echo "the signed run accepted no release" >&2; exit 1; }

echo "machine: $(nproc) cores, $(uname -r); load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== $files files, $total_mib MiB, in the page cache"
hyperfine --warmup 1 --runs "$runs" -n "kelra2update unsigned (CRC-32)" "$unsigned" \
    -n "kelra2update signed, first scan (SHA-256 of every file)" "$first" \
    -n "kelra2update signed, next scans" "$signed" 2>&1 | grep -v '^$'
bench_pairs "${PAIRS:-6}" unsigned "$unsigned" "signed-first" "$first" "true"
