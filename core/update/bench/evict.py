#!/usr/bin/env python3
"""Drops the given files (NUL-separated list in argv[1]) from the page cache, and only them."""
import os
import sys

with open(sys.argv[1], "rb") as f:
    for name in f.read().split(b"\0"):
        if not name:
            continue
        fd = os.open(name, os.O_RDONLY)
        try:
            os.fdatasync(fd)
            os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        finally:
            os.close(fd)
