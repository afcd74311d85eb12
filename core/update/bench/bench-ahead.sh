#!/usr/bin/env bash
# Downloads ahead: kelra2update installing into an empty installation with ParallelDownloads
# 1, 4 and 8, side by side (hyperfine) with curl --parallel and aria2c fetching the same URLs,
# served by nginx on loopback.
#   small:    SMALL_FILES (default 2000) files of 1-64 KiB; curl --parallel --parallel-max 8 and
#             aria2c -j 8 on the same URLs
#   archives: ARCHIVES (default 300) one-entry archives (traditional encryption) of 1-64 KiB and
#             a few of 4-16 MiB, as kelra2publish makes them; ParallelDownloads 1 and 4
# Usage: core/update/bench/bench-ahead.sh [build folder, default build/ci] [small|archives|both]
# Environment: RUNS (default 3); PAIRS (default 10): archives' runs made alternately, N = 1 then
# N = 4, and the median of the pairs' ratios (bench_pairs).
set -euo pipefail
build=$(realpath "${1:-build/ci}")
which=${2:-both}
runs=${RUNS:-3}
small_files=${SMALL_FILES:-2000}
archives=${ARCHIVES:-300}
password='Ze-Senha-17bytes!'
tool="$build/tools/update-cli/kelra2update"

source "$(dirname "$0")/../../../bench/loopback-nginx.sh"
bench_work bench-ahead
bench_nginx "keepalive_requests 100000;"

publish() { # $1 = case
    rm -rf "$work/www" && mkdir -p "$work/www/update/vardo_2.0.0.1/inc" "$work/www/f"
    local lists="$work/www/update/vardo_2.0.0.1/inc"
    python3 - "$work" "$1" "$base" "$small_files" "$archives" "$password" <<'PY'
import os, random, subprocess, sys, zlib
work, case, base, small, archives, password = sys.argv[1:7]
small, archives = int(small), int(archives)
rng = random.Random(7)
chunk = os.urandom(1 << 22)
lines, urls = [], []
def body(size):
    out, left = [], size
    while left:
        off = rng.randrange(len(chunk) // 2)
        piece = chunk[off:off + min(left, len(chunk) - off)]
        out.append(piece); left -= len(piece)
    return b"".join(out)
if case == "small":
    for i in range(small):
        rel = f"s{i:05d}.bin"
        data = body(rng.randrange(1024, 65536))
        open(os.path.join(work, "www/f", rel), "wb").write(data)
        lines.append(f"{base}/f/{rel}|data/{rel}|{rel}={zlib.crc32(data)}")
        urls.append(f"{base}/f/{rel}")
else:
    tree = os.path.join(work, "tree")
    for i in range(archives):
        rel = f"data/a{i:04d}.dat"
        size = rng.randrange(4 << 20, 16 << 20) if i % 60 == 30 else rng.randrange(1024, 65536)
        data = body(size)
        os.makedirs(os.path.join(tree, "data"), exist_ok=True)
        for old in os.listdir(os.path.join(tree, "data")):
            os.remove(os.path.join(tree, "data", old))
        open(os.path.join(tree, rel), "wb").write(data)
        zul = os.path.join(work, "www/f", f"a{i:04d}.zul")
        subprocess.run(["zip", "-q", "-X", "-P", password, zul, rel], cwd=tree, check=True)
        lines.append(f"{base}/f/a{i:04d}.zul|{rel}|a{i:04d}.dat={zlib.crc32(data)}")
        urls.append(f"{base}/f/a{i:04d}.zul")
open(os.path.join(work, "www/update/vardo_2.0.0.1/inc/files.ini"), "w", newline="").write("\r\n".join(lines) + "\r\n")
with open(os.path.join(work, "curl.cfg"), "w") as f:
    for url in urls:
        f.write(f'url = "{url}"\noutput = "{work}/out/{url.rsplit("/", 1)[1]}"\n')
with open(os.path.join(work, "aria2.txt"), "w") as f:
    f.write("".join(url + "\n" for url in urls))
PY
    bench_release_lists "$lists"
}

settings() { # $1 = ParallelDownloads
    printf 'UpdateBaseUrl=%s\nArchivePassword=%s\nParallelDownloads=%s\n' "$base" "$password" "$1" \
        > "$work/inst/kelra2.settings"
}

engine() { # $1 = ParallelDownloads: the command hyperfine runs
    echo "sh -c 'printf \"UpdateBaseUrl=%s\\nArchivePassword=%s\\nParallelDownloads=$1\\n\" $base \"$password\" > $work/inst/kelra2.settings && $tool --updater-image $work/updater.image $work/inst > /dev/null'"
}

echo "machine: $(nproc) cores; load $(cut -d' ' -f1-3 /proc/loadavg); nginx $(nginx -v 2>&1 | sed 's/.*\///'), $(curl --version | head -1 | cut -d' ' -f1-2), $(aria2c --version | head -1)"
reset="rm -rf $work/inst/data $work/out; mkdir -p $work/out"

if [[ $which == small || $which == both ]]; then
    echo "== $small_files files of 1-64 KiB"
    publish small
    for n in 1 4 8; do
        eval "$reset"; settings "$n"
        "$tool" --updater-image "$work/updater.image" "$work/inst" > /dev/null ||
            { echo "the engine run failed (ParallelDownloads=$n)" >&2; exit 1; }
    done
    hyperfine --runs "$runs" --prepare "$reset" \
        -n "curl --parallel-max 8" "curl -s --parallel --parallel-max 8 --config $work/curl.cfg" \
        -n "aria2c -j 8" "aria2c -q -j 8 -x 1 --auto-file-renaming=false --allow-overwrite=true -d $work/out -i $work/aria2.txt" \
        -n "kelra2update N=1" "$(engine 1)" \
        -n "kelra2update N=4" "$(engine 4)" \
        -n "kelra2update N=8" "$(engine 8)" 2>&1 | grep -v '^$'
fi
if [[ $which == archives || $which == both ]]; then
    echo "== $archives one-entry archives (traditional encryption), into an empty installation"
    publish archives
    for n in 1 4; do
        eval "$reset"; settings "$n"
        "$tool" --updater-image "$work/updater.image" "$work/inst" > /dev/null ||
            { echo "the engine run failed (ParallelDownloads=$n)" >&2; exit 1; }
    done
    hyperfine --runs "$runs" --prepare "$reset" \
        -n "kelra2update N=1" "$(engine 1)" \
        -n "kelra2update N=4" "$(engine 4)" 2>&1 | grep -v '^$'
    bench_pairs "${PAIRS:-10}" "N=1" "$(engine 1)" "N=4" "$(engine 4)" "$reset; sync"
fi
