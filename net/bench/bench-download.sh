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

work=$(mktemp -d /tmp/kelra-bench-download.XXXXXX)
chmod 755 "$work"
cleanup() {
    if [[ -f $work/nginx.pid ]]; then kill "$(cat "$work/nginx.pid")" 2>/dev/null || true; fi
    sleep 0.2
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/www" "$work/out" "$work/logs"
head -c "${size_mib}M" /dev/urandom > "$work/www/big.bin"
chmod 644 "$work/www/big.bin"

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat > "$work/nginx.conf" <<EOF
worker_processes 1;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections 64; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    client_body_temp_path $work/tmp-body;
    proxy_temp_path $work/tmp-proxy;
    fastcgi_temp_path $work/tmp-fastcgi;
    uwsgi_temp_path $work/tmp-uwsgi;
    scgi_temp_path $work/tmp-scgi;
    server {
        listen 127.0.0.1:$port;
        root $work/www;
    }
}
EOF
nginx -p "$work" -c "$work/nginx.conf"
url="http://127.0.0.1:$port/big.bin"
for _ in $(seq 50); do curl -sfI "$url" >/dev/null && break; sleep 0.1; done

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
