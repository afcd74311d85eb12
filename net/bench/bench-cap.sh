#!/usr/bin/env bash
# The bandwidth cap over a long transfer: CurlHttpClient with MaxDownloadKBps-style caps against
# `curl --limit-rate` at the same rate, from nginx on loopback. Prints each rate beside the cap
# and how far it is from it.
# Usage: net/bench/bench-cap.sh [build folder, default build/ci]
# Environment: CAPS_KIB (default "256 2048 16384"), SECONDS_EACH (default 20).
set -euo pipefail
build=${1:-build/ci}
caps=${CAPS_KIB:-256 2048 16384}
seconds=${SECONDS_EACH:-20}
bench=$(realpath "$build/net/kelra_download_bench")

source "$(dirname "$0")/../../bench/loopback-nginx.sh"
bench_work bench-cap
bench_nginx
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for cap in $caps; do
    bytes=$((cap * 1024 * seconds))
    head -c "$bytes" /dev/urandom > "$work/www/f$cap.bin"
    url="$base/f$cap.bin"
    line=$("$bench" "$url" "$work/out.bin" "$cap")
    kelra_s=$(sed -n 's/.* bytes in \([0-9.]*\) s.*/\1/p' <<<"$line")
    curl_s=$( { TIMEFORMAT=%R; time curl -s --limit-rate "${cap}K" -o "$work/out.bin" "$url"; } 2>&1 )
    python3 - "$cap" "$bytes" "$kelra_s" "$curl_s" <<'EOF'
import sys
cap, size, ks, cs = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
for name, s in (("kelra", ks), ("curl --limit-rate", cs)):
    rate = size / s / 1024
    print(f"cap {cap:6d} KiB/s  {name:18s} {size/1048576:7.1f} MiB in {s:6.2f} s = {rate:9.1f} KiB/s ({(rate/cap-1)*100:+5.1f} %)")
EOF
    rm -f "$work/out.bin" "$work/www/f$cap.bin"
done
