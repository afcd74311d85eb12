#!/usr/bin/env bash
# Makes the suite's archives with the real tools on the build machine (the suite itself runs on
# Windows, where they are not installed).   make-archives.sh <output folder>
set -euo pipefail
out=$(mkdir -p "$1" && cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LC_ALL=C.UTF-8

mkdir -p "$work/src/data/sub" "$work/src/Ünïcödé"
printf 'alpha\n' >"$work/src/data/a.txt"
seq 1 50000 >"$work/src/data/sub/b.txt"
printf 'café\n' >"$work/src/Ünïcödé/café.txt"
cd "$work/src"
rm -f "$out"/*.zip
# The engine hands the password over as Windows-1252 bytes: "pässwörd€".
zip -q -r -P "$(printf 'p\xe4ssw\xf6rd\x80')" "$out/pkware.zip" data
7z a -bd -tzip -mem=AES256 -ps3cret-Pass "$out/aes256.zip" data Ünïcödé >/dev/null
