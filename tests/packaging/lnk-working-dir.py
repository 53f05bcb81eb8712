#!/usr/bin/env python3
"""Prints the working folder a Windows shortcut (.lnk) starts its program in, or nothing.

Usage: lnk-working-dir.py SHORTCUT. Reads the shell link's header flags, skips the item list
and the link information, and walks the string data (name, relative path, working folder).
"""
import struct
import sys

HAS_ID_LIST, HAS_LINK_INFO, HAS_NAME, HAS_RELATIVE_PATH, HAS_WORKING_DIR = 0x1, 0x2, 0x4, 0x8, 0x10
IS_UNICODE = 0x80


def working_dir(data):
    (header_size,) = struct.unpack_from("<I", data, 0)
    if header_size != 0x4C:
        raise ValueError("not a shell link")
    (flags,) = struct.unpack_from("<I", data, 0x14)
    pos = header_size
    if flags & HAS_ID_LIST:
        (size,) = struct.unpack_from("<H", data, pos)
        pos += 2 + size
    if flags & HAS_LINK_INFO:
        (size,) = struct.unpack_from("<I", data, pos)
        pos += size
    width = 2 if flags & IS_UNICODE else 1
    for flag in (HAS_NAME, HAS_RELATIVE_PATH, HAS_WORKING_DIR):
        if not flags & flag:
            continue
        (count,) = struct.unpack_from("<H", data, pos)
        raw = data[pos + 2:pos + 2 + count * width]
        pos += 2 + count * width
        if flag == HAS_WORKING_DIR:
            return raw.decode("utf-16-le" if width == 2 else "cp1251").rstrip("\0")
    return ""


if __name__ == "__main__":
    with open(sys.argv[1], "rb") as f:
        print(working_dir(f.read()))
