#!/usr/bin/env python3
"""Makes an installation tree for the scan benchmark and its catalogue.

usage: make-scan-tree.py FOLDER FILES TOTAL_MIB BASE_URL
Writes FOLDER/inst/data/... (FILES files, TOTAL_MIB MiB in all, sizes spread from a few KiB
to tens of MiB like a game's data), FOLDER/files.ini with their CRC-32s and FOLDER/order.txt
(the files, NUL-separated, in catalogue order, for the reference reader)."""
import os
import random
import sys
import zlib

folder, count, total_mib, base = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
rng = random.Random(20261215)
# Log-uniform sizes, scaled to the total.
raw = [2 ** rng.uniform(12, 25) for _ in range(count)]
scale = total_mib * 1024 * 1024 / sum(raw)
sizes = [max(1, int(r * scale)) for r in raw]
chunk = os.urandom(1 << 22)
lines = []
order = []
for i, size in enumerate(sizes):
    rel = f"data/d{i % 50:02d}/s{(i // 50) % 10}/file{i:05d}.bin"
    path = os.path.join(folder, "inst", rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    crc = 0
    offset = (i * 7919) % (len(chunk) - 1)
    with open(path, "wb") as f:
        left = size
        while left:
            piece = chunk[offset:offset + min(left, len(chunk) - offset)]
            f.write(piece)
            crc = zlib.crc32(piece, crc)
            left -= len(piece)
            offset = 0
    lines.append(f"{base}/f/{rel}|{rel}|file{i:05d}.bin={crc}")
    order.append(os.path.join(folder, "inst", rel))
with open(os.path.join(folder, "files.ini"), "w", newline="") as f:
    f.write("\r\n".join(lines) + "\r\n")
with open(os.path.join(folder, "order.txt"), "wb") as f:
    f.write(b"\0".join(p.encode() for p in order))
print(f"{count} files, {sum(sizes) / 1048576:.0f} MiB")
