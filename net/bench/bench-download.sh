#!/usr/bin/env bash
# One large download from nginx on loopback: CurlHttpClient (CRC computed while the bytes
# stream, written to disk) against `curl -o`, side by side, alternating, with peak memory.
# Usage: net/bench/bench-download.sh [build folder, default build/ci]
# Environment: SIZE_MIB (default 1024), RUNS (default 3).
set -euo pipefail
build=${1:-build/ci}
size_mib=${SIZE_MIB:-1024}
runs=${RUNS:-3}
bench=$(realpath "$build/net/kelra_download_bench")

source "$(dirname "$0")/../../bench/loopback-nginx.sh"
bench_work bench-download
mkdir -p "$work/out"
head -c "${size_mib}M" /dev/urandom > "$work/www/big.bin"
chmod 644 "$work/www/big.bin"
bench_nginx
url="$base/big.bin"

cat "$work/www/big.bin" > /dev/null # both read it from the page cache
echo "file: ${size_mib} MiB, crc $(python3 -c "import zlib,sys; f=open(sys.argv[1],'rb'); c=0
while True:
    b=f.read(1<<22)
    if not b: break
    c=zlib.crc32(b,c)
print(c)" "$work/www/big.bin")"
echo "nginx $(nginx -v 2>&1 | sed 's/.*\///'), $(curl --version | head -1 | cut -d' ' -f1-2)"
for run in $(seq "$runs"); do
    echo "-- run $run"
    /usr/bin/time -f "curl -o: %e s wall, %U s user, %S s sys, peak RSS %M KiB" curl -s -o "$work/out/curl.bin" "$url"
    rm -f "$work/out/curl.bin"
    /usr/bin/time -f "kelra:   %e s wall, %U s user, %S s sys, peak RSS %M KiB" "$bench" "$url" "$work/out/kelra.bin"
    rm -f "$work/out/kelra.bin"
done
