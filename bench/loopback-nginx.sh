# Sourced by the benchmark scripts: a work folder that goes away at exit, and nginx serving its
# www/ folder on a free loopback port, run as the invoking user with its own prefix.
#   bench_work <name>              sets work (made fresh, removed at exit with nginx stopped)
#   bench_nginx [http directives]  starts nginx on $work/www; sets port and base; waits until
#                                  it answers
#   bench_release_lists <lists>    beside the files.ini the caller wrote into <lists>: the other
#                                  lists of a one-folder release ("data"), and an installation
#                                  $work/inst whose launcher the lists match, with the updater
#                                  image $work/updater.image; then reads $work/www/f into the
#                                  page cache

bench_work() {
    work=$(mktemp -d "/tmp/kelra-$1.XXXXXX")
    chmod 755 "$work"
    mkdir -p "$work/www" "$work/logs" "$work/tmp"
    trap bench_cleanup EXIT
}

bench_cleanup() {
    if [[ -f $work/nginx.pid ]]; then kill "$(cat "$work/nginx.pid")" 2>/dev/null || true; fi
    sleep 0.2
    rm -rf "$work"
}

bench_nginx() {
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    base="http://127.0.0.1:$port"
    cat > "$work/nginx.conf" <<EOF
worker_processes 1;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections 64; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    client_body_temp_path $work/tmp/body;
    proxy_temp_path $work/tmp/proxy;
    fastcgi_temp_path $work/tmp/fastcgi;
    uwsgi_temp_path $work/tmp/uwsgi;
    scgi_temp_path $work/tmp/scgi;
    $*
    server { listen 127.0.0.1:$port; root $work/www; }
}
EOF
    nginx -p "$work" -c "$work/nginx.conf"
    for _ in $(seq 50); do
        [[ -f $work/nginx.pid ]] && curl -s -o /dev/null "$base/" && return 0
        sleep 0.1
    done
    echo "nginx did not answer on $base" >&2
    return 1
}

bench_release_lists() {
    local lists=$1
    printf '1' > "$lists/active.ini"
    printf 'data\r\n' > "$lists/folders.ini"
    printf 'Version=2.0.0\r\n' > "$lists/current_version.ini"
    mkdir -p "$work/inst"
    printf 'launcher\n' > "$work/inst/kelra2launcher"
    printf '#!/bin/sh\n' > "$work/updater.image"
    cp "$work/updater.image" "$work/inst/ZulLauncher"
    printf '%s|%s\r\n' "$base/bin/l" "$(python3 -c 'import zlib,sys; print(zlib.crc32(open(sys.argv[1],"rb").read()))' "$work/inst/kelra2launcher")" > "$lists/zullauncher.ini"
    cat "$work"/www/f/* > /dev/null # everything is served from the page cache
}
