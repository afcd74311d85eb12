#!/usr/bin/env bash
# Unpacking a large ZIP archive (traditional encryption, WinZip AES, none): LibarchiveReader
# (one reader, and two readers over halves of the entries) against `unzip -P`, `7z x` and
# `bsdtar`, side by side in one run, with peak memory.
# Usage: archive/bench/bench-extract.sh [build folder, default build/ci]
# Environment: SIZE_MIB (default 1024), RUNS (default 2), KINDS (default "traditional aes none").
set -euo pipefail
build=${1:-build/ci}
size_mib=${SIZE_MIB:-1024}
runs=${RUNS:-2}
kinds=${KINDS:-traditional aes none}
bench=$(realpath "$build/archive/kelra_extract_bench")
password='bench-Passw0rd'

work=$(mktemp -d /tmp/kelra-bench-extract.XXXXXX)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
src="$work/src"
mkdir -p "$src"

# Half incompressible, half text that deflates to about three quarters, in 16 MiB files, and
# 400 small files of 4 to 64 KiB in nested folders.
big_files=$(( size_mib / 16 - 1 ))
for i in $(seq "$big_files"); do
    d="$src/data$(( i % 4 ))"
    mkdir -p "$d"
    if (( i % 2 )); then
        head -c 16M /dev/urandom > "$d/big$i.bin"
    else
        head -c 12M /dev/urandom | base64 -w 76 > "$d/big$i.txt"
    fi
done
for i in $(seq 400); do
    d="$src/small/s$(( i % 10 ))/t$(( i % 7 ))"
    mkdir -p "$d"
    head -c $(( (i % 16 + 1) * 4096 )) /dev/urandom > "$d/f$i.dat"
done
echo "tree: $(du -sm "$src" | cut -f1) MiB in $(find "$src" -type f | wc -l) files"

for kind in $kinds; do
    case $kind in
    traditional) (cd "$src" && zip -q -r -P "$password" "$work/traditional.zip" .) ;;
    aes) (cd "$src" && 7z a -bd -tzip -mem=AES256 -p"$password" "$work/aes.zip" . >/dev/null) ;;
    none) (cd "$src" && zip -q -r "$work/none.zip" .) ;;
    esac
done
ls -l --block-size=M "$work"/*.zip | awk '{print $5, $9}'

measure() { # label, command...
    local label=$1
    shift
    rm -rf "$work/out"
    mkdir "$work/out"
    sync
    /usr/bin/time -f "$label: %e s wall, %U s user, %S s sys, peak RSS %M KiB" "$@" > /dev/null
    chmod -R u+w "$work/out"
}

for kind in $kinds; do
    zip="$work/$kind.zip"
    cat "$zip" > /dev/null # from the page cache for everyone
    for run in $(seq "$runs"); do
        echo "-- $kind, run $run"
        if [[ $kind != aes ]]; then # Debian's unzip has no AES
            measure "unzip -P    " unzip -q -o -P "$password" "$zip" -d "$work/out"
        fi
        measure "7z x        " 7z x -bd -y -p"$password" -o"$work/out" "$zip"
        measure "bsdtar      " bsdtar -xf "$zip" --passphrase "$password" -C "$work/out"
        measure "kelra 1 rdr " "$bench" "$zip" "$work/out" "$password" 1
        measure "kelra 2 rdrs" "$bench" "$zip" "$work/out" "$password" 2
    done
done
