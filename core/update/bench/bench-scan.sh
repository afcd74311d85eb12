#!/usr/bin/env bash
# Integrity scan of a game tree: kelra2update on an installation whose every file matches the
# catalogue (so the run is the scan, plus five list requests) against a single-threaded plain
# read of the same files in the same order (`xargs cat`), side by side with hyperfine, from the
# page cache and cold (only these files dropped from the cache before every run), with peak
# memory of both.
# Usage: core/update/bench/bench-scan.sh [build folder, default build/ci]
# Environment: FILES (default 5000), TOTAL_MIB (default 2048), RUNS (default 5).
set -euo pipefail
here=$(dirname "$(realpath "$0")")
build=$(realpath "${1:-build/ci}")
files=${FILES:-5000}
total_mib=${TOTAL_MIB:-2048}
runs=${RUNS:-5}
tool="$build/tools/update-cli/kelra2update"

work=$(mktemp -d /tmp/kelra-bench-scan.XXXXXX)
server_pid=
cleanup() {
    [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
base="http://127.0.0.1:$port"
python3 "$here/make-scan-tree.py" "$work" "$files" "$total_mib" "$base"

# The server publishes only the lists; nothing is downloaded when everything matches.
lists="$work/www/update/vardo_2.0.0.1/inc"
mkdir -p "$lists"
printf 'launcher\n' > "$work/inst/kelra2launcher"
printf '#!/bin/sh\n' > "$work/updater.image"
cp "$work/updater.image" "$work/inst/ZulLauncher"
crc() { python3 -c 'import zlib,sys; print(zlib.crc32(open(sys.argv[1],"rb").read()))' "$1"; }
printf '1' > "$lists/active.ini"
printf '%s|%s\r\n' "$base/bin/kelra2launcher" "$(crc "$work/inst/kelra2launcher")" > "$lists/zullauncher.ini"
printf 'data\r\n' > "$lists/folders.ini"
cp "$work/files.ini" "$lists/files.ini"
printf 'Version=2.0.0\r\n' > "$lists/current_version.ini"
printf 'UpdateBaseUrl=%s\n' "$base" > "$work/inst/kelra2.settings"
(cd "$work/www" && exec python3 -m http.server --bind 127.0.0.1 "$port" >/dev/null 2>&1) &
server_pid=$!
for _ in $(seq 50); do curl -sf "$base/update/vardo_2.0.0.1/inc/active.ini" >/dev/null && break; sleep 0.1; done

scan="$tool --updater-image $work/updater.image $work/inst > /dev/null"
plain="xargs -0 cat < $work/order.txt > /dev/null"
evict="python3 $here/evict.py $work/order.txt"
eval "$scan" || { echo "the scan run did not end up to date" >&2; exit 1; }

echo "machine: $(nproc) cores, $(uname -r); load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== in the page cache"
eval "$plain"
hyperfine --warmup 1 --runs "$runs" -n "cat (plain read)" "$plain" -n "kelra2update (scan)" "$scan" 2>&1 | grep -v '^$'
echo "== cold (these files dropped from the cache before every run)"
hyperfine --runs "$runs" --prepare "$evict" -n "cat (plain read)" "$plain" -n "kelra2update (scan)" "$scan" 2>&1 | grep -v '^$'
echo "== peak memory (cold)"
eval "$evict"; /usr/bin/time -f "cat (plain read): peak RSS %M KiB" sh -c "$plain"
eval "$evict"; /usr/bin/time -f "kelra2update (scan): peak RSS %M KiB" sh -c "$scan"
