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

# The machine's own noise (a virtual machine's page cache, its neighbours' load on the host)
# moves a run's time by a third; drift between hyperfine's blocks of runs then weighs on one
# side. So a ratio is also taken from PAIRS runs made alternately, A then B, as the median of
# the pairs' ratios, with the whole machine's CPU time over each run (/proc/stat: busy = user +
# nice + system + irq + softirq; idle = idle + iowait).
#   bench_pairs PAIRS "label A" "command A" "label B" "command B" [reset command]
# The commands run with sh -c, as hyperfine runs them; the reset (default none) runs before each
# of them, untimed.
bench_pairs() {
    local pairs=$1 la=$2 ca=$3 lb=$4 cb=$5 reset=${6:-true} p
    echo "== $pairs pairs, alternately (ms: wall / machine busy / machine idle)"
    for p in $(seq "$pairs"); do
        echo "$(bench_timed_run "$reset" "$ca") $(bench_timed_run "$reset" "$cb")"
    done | tee "$work/pairs" | awk -v la="$la" -v lb="$lb" '{printf "%s %5d / %5d / %5d   %s %5d / %5d / %5d   %.2fx\n", la,$1,$2,$3, lb,$4,$5,$6, $4/$1}'
    awk '{print $4/$1}' "$work/pairs" | sort -g | awk -v la="$la" -v lb="$lb" '{r[NR]=$1} END{m = NR%2 ? r[(NR+1)/2] : (r[NR/2]+r[NR/2+1])/2; printf "%s / %s: median %.2fx, range %.2fx ... %.2fx over %d pairs\n", lb, la, m, r[1], r[NR], NR}'
}

bench_machine_cpu() { awk '/^cpu /{printf "%d %d\n", $2+$3+$4+$7+$8, $5+$6}' /proc/stat; }

bench_timed_run() { # $1 = reset, $2 = command; prints "wall busy idle" in milliseconds
    local hz b0 i0 b1 i1 t0 t1
    hz=$(getconf CLK_TCK)
    sh -c "$1"
    read -r b0 i0 < <(bench_machine_cpu); t0=$(date +%s%N)
    sh -c "$2" 2> /dev/null || { echo "bench: the run failed: $2" >&2; return 1; }
    t1=$(date +%s%N); read -r b1 i1 < <(bench_machine_cpu)
    echo "$(( (t1 - t0) / 1000000 )) $(( (b1 - b0) * 1000 / hz )) $(( (i1 - i0) * 1000 / hz ))"
}
