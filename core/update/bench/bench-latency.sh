#!/usr/bin/env bash
# Downloads ahead against a server far away: SMALL_FILES (default 2000) files of 1-64 KiB
# served by the fault server on loopback (kelra_fault_server), which holds every answer
# DELAY_MS (default 50) before its first byte. kelra2update installs them into an empty
# installation with ParallelDownloads 1, 4 and 8, side by side (hyperfine) with
# `curl --parallel --parallel-max 8` and `aria2c -j 8` fetching the same URLs. Every run's
# output is compared with the served files before the next run starts.
# Usage: core/update/bench/bench-latency.sh [build folder, default build/ci]
# Environment: RUNS (default 3) for all but N = 1; RUNS_SLOW (default 1) for N = 1, which waits
# out the delay once per file.
set -euo pipefail
build=$(realpath "${1:-build/ci}")
runs=${RUNS:-3}
runs_slow=${RUNS_SLOW:-1}
small_files=${SMALL_FILES:-2000}
delay_ms=${DELAY_MS:-50}
tool="$build/tools/update-cli/kelra2update"
server="$build/tests/support/kelra_fault_server"

source "$(dirname "$0")/../../../bench/loopback-nginx.sh"
bench_work bench-latency
mkdir -p "$work/www/update/vardo_2.0.0.1/inc" "$work/www/f"
"$server" --root "$work/www" --delay-ms "$delay_ms" > "$work/port" &
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null; wait "$server_pid" || true; bench_cleanup' EXIT
for _ in $(seq 50); do [[ -s $work/port ]] && break; sleep 0.1; done
base="http://127.0.0.1:$(cat "$work/port")"

lists="$work/www/update/vardo_2.0.0.1/inc"
python3 - "$work" "$base" "$small_files" <<'PY'
import os, random, sys, zlib
work, base, small = sys.argv[1], sys.argv[2], int(sys.argv[3])
rng = random.Random(7)
chunk = os.urandom(1 << 22)
lines, urls = [], []
for i in range(small):
    rel = f"s{i:05d}.bin"
    size = rng.randrange(1024, 65536)
    off = rng.randrange(len(chunk) - size)
    data = chunk[off:off + size]
    open(os.path.join(work, "www/f", rel), "wb").write(data)
    lines.append(f"{base}/f/{rel}|data/{rel}|{rel}={zlib.crc32(data)}")
    urls.append(f"{base}/f/{rel}")
open(os.path.join(work, "www/update/vardo_2.0.0.1/inc/files.ini"), "w", newline="").write("\r\n".join(lines) + "\r\n")
with open(os.path.join(work, "curl.cfg"), "w") as f:
    for url in urls:
        f.write(f'url = "{url}"\noutput = "{work}/out/{url.rsplit("/", 1)[1]}"\n')
with open(os.path.join(work, "aria2.txt"), "w") as f:
    f.write("".join(url + "\n" for url in urls))
PY
bench_release_lists "$lists"

# Run before every timed run (hyperfine --prepare): the previous run's output (the folder named
# in $work/last) must be the served files, nothing missing, nothing extra; then the outputs
# are emptied for the next run, whose folder it notes.
cat > "$work/settle.sh" <<EOF
set -eu
if [ -s "$work/last" ]; then
    diff -rq "$work/www/f" "\$(cat "$work/last")" > "$work/diff" ||
        { echo "incomplete output in \$(cat "$work/last"):" >&2; head "$work/diff" >&2; exit 1; }
fi
rm -rf "$work/inst/data" "$work/out"
mkdir -p "$work/out"
printf '%s' "\${1:-}" > "$work/last"
EOF

engine() { # $1 = ParallelDownloads: the command hyperfine runs
    echo "sh -c 'printf \"UpdateBaseUrl=%s\\nParallelDownloads=$1\\n\" $base > $work/inst/kelra2.settings && $tool --updater-image $work/updater.image $work/inst > /dev/null'"
}

echo "machine: $(nproc) cores; load $(cut -d' ' -f1-3 /proc/loadavg); $(curl --version | head -1 | cut -d' ' -f1-2), $(aria2c --version | head -1)"
echo "== $small_files files of 1-64 KiB, every answer held ${delay_ms} ms before its first byte"
hyperfine --runs "$runs" --export-json "$work/fast.json" \
    -p "sh $work/settle.sh $work/out" -n "curl --parallel-max 8" \
    "curl -s --parallel --parallel-max 8 --config $work/curl.cfg" \
    -p "sh $work/settle.sh $work/out" -n "aria2c -j 8" \
    "aria2c -q -j 8 -x 1 --auto-file-renaming=false --allow-overwrite=true -d $work/out -i $work/aria2.txt" \
    -p "sh $work/settle.sh $work/inst/data" -n "kelra2update N=8" "$(engine 8)" \
    -p "sh $work/settle.sh $work/inst/data" -n "kelra2update N=4" "$(engine 4)" 2>&1 | grep -v '^$'
hyperfine --runs "$runs_slow" --export-json "$work/slow.json" \
    -p "sh $work/settle.sh $work/inst/data" -n "kelra2update N=1" "$(engine 1)" 2>&1 | grep -v '^$'
sh "$work/settle.sh" # the last run's output

python3 - "$work/fast.json" "$work/slow.json" <<'PY'
import json, sys
rows = [r for f in sys.argv[1:] for r in json.load(open(f))["results"]]
ref = min(r["mean"] for r in rows if not r["command"].startswith("kelra2update"))
n1 = next((r["mean"] for r in rows if r["command"] == "kelra2update N=1"), None)
print(f"{'':22} {'wall mean':>10} {'sd':>7} {'user':>6} {'sys':>6} {'/ best ref':>10} {'N=1 /':>6}")
for r in rows:
    sd = r["stddev"] if r["stddev"] is not None else 0.0
    print(f"{r['command']:22} {r['mean']:9.3f}s {sd:6.3f}s {r['user']:5.2f}s {r['system']:5.2f}s"
          f" {r['mean'] / ref:9.2f}x {n1 / r['mean'] if n1 else 0:5.1f}x")
PY
