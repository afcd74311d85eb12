#!/usr/bin/env bash
# Patches by chunks against casync and zsync, on the same data served by the same nginx on
# loopback: a pack of SIZE_MIB (default 1024) MiB installed, then updated to
#   edits:  the pack with 100 scattered 4 KiB edits
#   insert: the pack with 1 MiB inserted at its start
#   new:    a wholly new pack (also fetched with curl as the whole-file baseline)
# For each tool: the bytes nginx sent for the run (its access log), the wall time and the peak
# memory of the client (/usr/bin/time), the result compared with the new pack. Only the clients
# are timed: publishing (kelra2publish, casync make, zsyncmake) is done before.
# Usage: core/update/bench/bench-chunks.sh [build folder, default build/ci]
set -euo pipefail
build=$(realpath "${1:-build/ci}")
size_mib=${SIZE_MIB:-1024}
update="$build/tools/update-cli/kelra2update"
publish="$build/tools/publish/kelra2publish"

source "$(dirname "$0")/../../../bench/loopback-nginx.sh"
bench_work bench-chunks
echo "machine: $(nproc) cores; load at start $(cut -d' ' -f1-3 /proc/loadavg); $(casync --version | head -1); zsync $(zsync -V 2>&1 | head -1 | awk '{print $2}')"

# nginx with an access log of the body bytes it sent per request.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
base="http://127.0.0.1:$port"
cat > "$work/nginx.conf" <<CONF
worker_processes 1;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections 256; }
http {
    log_format sent '\$uri \$status \$body_bytes_sent';
    access_log $work/logs/access.log sent;
    sendfile on;
    keepalive_requests 100000;
    default_type application/octet-stream;
    client_body_temp_path $work/tmp/body;
    proxy_temp_path $work/tmp/proxy;
    fastcgi_temp_path $work/tmp/fastcgi;
    uwsgi_temp_path $work/tmp/uwsgi;
    scgi_temp_path $work/tmp/scgi;
    server { listen 127.0.0.1:$port; root $work/www; }
}
CONF
nginx -p "$work" -c "$work/nginx.conf"
for _ in $(seq 50); do curl -s -o /dev/null "$base/" && break; sleep 0.1; done

sent() { awk '{s += $3} END {print s + 0}' "$work/logs/access.log"; }
forget() { : > "$work/logs/access.log"; }

# The packs.
mkdir -p "$work/packs"
head -c $((size_mib << 20)) /dev/urandom > "$work/packs/v1"
cp "$work/packs/v1" "$work/packs/edits"
python3 - "$work/packs/edits" "$((size_mib << 20))" <<'PY'
import os, sys
path, size = sys.argv[1], int(sys.argv[2])
with open(path, "r+b") as f:
    for i in range(100):
        f.seek(size // 101 * (i + 1))
        f.write(os.urandom(4096))
PY
{ head -c $((1 << 20)) /dev/urandom; cat "$work/packs/v1"; } > "$work/packs/insert"
head -c $((size_mib << 20)) /dev/urandom > "$work/packs/new"

# kelra: the game and its publication (the chunk store keeps every version's chunks).
mkdir -p "$work/game/data" "$work/launcher"
printf 'launcher\n' > "$work/launcher/kelra2launcher"
printf 'readme\n' > "$work/game/readme.txt"
cat > "$work/publish.cfg" <<CFG
Game = $work/game
Output = $work/www
BaseUrl = $base
ArchivePassword = Senha-de-demo-17b
Launcher = $work/launcher/kelra2launcher
LastVersion = 2001
CurrentVersion = 2.0.0.1
CFG
kelra_publish() { # $1 = pack
    cp "$work/packs/$1" "$work/game/data/pack.bin"
    /usr/bin/time -f "kelra2publish $1: %e s, peak RSS %M KiB" "$publish" "$work/publish.cfg" > /dev/null
}
kelra_player() { # a player at the first version
    rm -rf "$work/inst" && mkdir -p "$work/inst/data"
    cp "$work/packs/v1" "$work/inst/data/pack.bin"
    cp "$work/game/readme.txt" "$work/launcher/kelra2launcher" "$work/inst/"
    printf '#!/bin/sh\n' > "$work/updater.image"
    cp "$work/updater.image" "$work/inst/ZulLauncher"
    printf 'UpdateBaseUrl=%s\nArchivePassword=Senha-de-demo-17b\n' "$base" > "$work/inst/kelra2.settings"
}
kelra_publish v1

# casync and zsync: each version made once into their stores.
mkdir -p "$work/www/ca" "$work/www/zs"
for v in edits insert new; do
    /usr/bin/time -f "casync make $v: %e s" casync make --store="$work/www/ca/store" "$work/www/ca/$v.caibx" "$work/packs/$v" > /dev/null
    cp "$work/packs/$v" "$work/www/zs/$v.bin"
    (cd "$work/www/zs" && /usr/bin/time -f "zsyncmake $v: %e s" zsyncmake -u "$v.bin" -o "$v.bin.zsync" "$v.bin" > /dev/null)
done

results="$work/results"
: > "$results"
measure() { # $1 = case, $2 = tool, $3 = expected result file, $4 = result file, rest = command
    local name=$1 tool=$2 want=$3 got=$4
    shift 4
    cat "$work/packs/v1" "$want" > /dev/null # the page cache holds both sides
    sync
    forget
    /usr/bin/time -o "$work/time" -f "%e %M" "$@" > /dev/null 2> "$work/err" || { cat "$work/err" >&2; echo "$tool failed on $name" >&2; exit 1; }
    local same=no
    cmp -s "$want" "$got" && same=yes
    read -r wall rss < "$work/time"
    printf '%s %s %s %s %s %s\n' "$name" "$tool" "$(sent)" "$wall" "$rss" "$same" | tee -a "$results"
}

for v in edits insert new; do
    echo "== $v (load $(cut -d' ' -f1-3 /proc/loadavg))"
    kelra_publish "$v"
    kelra_player
    measure "$v" kelra2update "$work/packs/$v" "$work/inst/data/pack.bin" \
        "$update" --updater-image "$work/updater.image" "$work/inst"
    rm -rf "$work/out" && mkdir -p "$work/out" && cp "$work/packs/v1" "$work/out/seed.bin"
    measure "$v" casync "$work/packs/$v" "$work/out/ca.bin" \
        casync extract --store="$base/ca/store" --seed="$work/out/seed.bin" "$base/ca/$v.caibx" "$work/out/ca.bin"
    rm -f "$work/out/ca.bin"
    measure "$v" zsync "$work/packs/$v" "$work/out/zs.bin" \
        sh -c "cd '$work/out' && zsync -q -i seed.bin -o zs.bin '$base/zs/$v.bin.zsync'"
    rm -f "$work/out/zs.bin"
    if [[ $v == new ]]; then
        measure "$v" curl "$work/packs/$v" "$work/out/curl.bin" curl -s -o "$work/out/curl.bin" "$base/zs/$v.bin"
    fi
done

echo "== results ($size_mib MiB pack; load at end $(cut -d' ' -f1-3 /proc/loadavg))"
awk -v size=$((size_mib << 20)) 'BEGIN {printf "%-7s %-13s %14s %8s %8s %12s %s\n", "case", "tool", "bytes sent", "% file", "wall s", "peak RSS KiB", "same"}
     {printf "%-7s %-13s %14d %7.2f%% %8.2f %12d %s\n", $1, $2, $3, 100 * $3 / size, $4, $5, $6}' "$results"
