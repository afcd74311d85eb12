#!/usr/bin/env bash
# Downloads through the whole engine: kelra2update installing into an empty installation
# (CRC taken while the bytes stream, written beside the target and renamed into place)
# against curl fetching the same URLs into files over one connection, side by side with
# hyperfine, served by nginx on loopback, with peak memory of both.
#   big:   one file of BIG_MIB (default 1024) MiB, vs `curl -o`
#   small: SMALL_FILES (default 2000) files of 1-64 KiB, vs one curl command for all URLs
# Usage: core/update/bench/bench-download.sh [build folder, default build/ci] [big|small|both]
# Environment: RUNS (default 3).
set -euo pipefail
build=$(realpath "${1:-build/ci}")
which=${2:-both}
runs=${RUNS:-3}
big_mib=${BIG_MIB:-1024}
small_files=${SMALL_FILES:-2000}
tool="$build/tools/update-cli/kelra2update"

source "$(dirname "$0")/../../../bench/loopback-nginx.sh"
bench_work bench-download
bench_nginx "keepalive_requests 100000;"

# One publication per case: lists under www/<case>/update/..., served from the same nginx by
# giving each installation its own base URL path prefix is not possible (the list folder is
# fixed), so the cases take turns in www/.
publish() { # $1 = case
    rm -rf "$work/www" && mkdir -p "$work/www/update/vardo_2.0.0.1/inc" "$work/www/f"
    local lists="$work/www/update/vardo_2.0.0.1/inc"
    python3 - "$work" "$1" "$base" "$big_mib" "$small_files" <<'PY'
import os, random, sys, zlib
work, case, base, big_mib, small = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
rng = random.Random(7)
chunk = os.urandom(1 << 22)
lines, urls = [], []
def make(rel, size):
    crc = 0
    with open(os.path.join(work, "www/f", rel), "wb") as f:
        left, off = size, rng.randrange(len(chunk) // 2)
        while left:
            piece = chunk[off:off + min(left, len(chunk) - off)]
            f.write(piece); crc = zlib.crc32(piece, crc); left -= len(piece); off = 0
    lines.append(f"{base}/f/{rel}|data/{rel}|{rel}={crc}")
    urls.append((f"{base}/f/{rel}", rel))
if case == "big":
    make("big.bin", big_mib << 20)
else:
    for i in range(small):
        make(f"s{i:05d}.bin", rng.randrange(1024, 65536))
open(os.path.join(work, "www/update/vardo_2.0.0.1/inc/files.ini"), "w", newline="").write("\r\n".join(lines) + "\r\n")
with open(os.path.join(work, "curl.cfg"), "w") as f:
    for url, rel in urls:
        f.write(f'url = "{url}"\noutput = "{work}/out/{rel}"\n')
PY
    bench_release_lists "$lists"
    printf 'UpdateBaseUrl=%s\n' "$base" > "$work/inst/kelra2.settings"
}

echo "machine: $(nproc) cores; load $(cut -d' ' -f1-3 /proc/loadavg); nginx $(nginx -v 2>&1 | sed 's/.*\///'), $(curl --version | head -1 | cut -d' ' -f1-2)"

run_case() { # $1 = case, $2 = curl command
    publish "$1"
    local engine="$tool --updater-image $work/updater.image $work/inst > /dev/null"
    local reset="rm -rf $work/inst/data $work/out; mkdir -p $work/out"
    eval "$reset"; eval "$engine" || { echo "the engine run failed" >&2; exit 1; }
    hyperfine --runs "$runs" --prepare "$reset" -n "curl" "$2" -n "kelra2update" "$engine" 2>&1 | grep -v '^$'
    eval "$reset"; /usr/bin/time -f "curl: peak RSS %M KiB" sh -c "$2"
    eval "$reset"; /usr/bin/time -f "kelra2update: peak RSS %M KiB" sh -c "$engine"
}

if [[ $which == big || $which == both ]]; then
    echo "== one file of $big_mib MiB"
    run_case big "curl -s -o $work/out/big.bin $base/f/big.bin"
fi
if [[ $which == small || $which == both ]]; then
    echo "== $small_files small files"
    run_case small "curl -s --config $work/curl.cfg"
fi
