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

work=$(mktemp -d /tmp/kelra-bench-cap.XXXXXX)
chmod 755 "$work"
cleanup() {
    if [[ -f $work/nginx.pid ]]; then kill "$(cat "$work/nginx.pid")" 2>/dev/null || true; fi
    sleep 0.2
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/www" "$work/logs"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat > "$work/nginx.conf" <<EOF
worker_processes 1;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections 64; }
http {
    access_log off;
    sendfile on;
    client_body_temp_path $work/tmp-body;
    proxy_temp_path $work/tmp-proxy;
    fastcgi_temp_path $work/tmp-fastcgi;
    uwsgi_temp_path $work/tmp-uwsgi;
    scgi_temp_path $work/tmp-scgi;
    server { listen 127.0.0.1:$port; root $work/www; }
}
EOF
nginx -p "$work" -c "$work/nginx.conf"
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for cap in $caps; do
    bytes=$((cap * 1024 * seconds))
    head -c "$bytes" /dev/urandom > "$work/www/f$cap.bin"
    url="http://127.0.0.1:$port/f$cap.bin"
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
