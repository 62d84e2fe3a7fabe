#!/usr/bin/env python3
"""Writes a small multi-extension FITS file for the demo, with no library but
Python's own: a primary 64x64 int16 image and a 32x32 float32 image extension.

    sample_fits.py PATH [OBJECT]
"""
import struct
import sys

BLOCK = 2880


def card(name, value=None, comment=""):
    if value is None:
        text = name.ljust(8) + comment
    else:
        if isinstance(value, bool):
            v = ("T" if value else "F").rjust(20)
        elif isinstance(value, (int, float)):
            v = str(value).rjust(20)
        else:
            v = ("'" + value.replace("'", "''").ljust(8) + "'").ljust(20)
        text = name.ljust(8) + "= " + v + (" / " + comment if comment else "")
    return text[:80].ljust(80)


def header(cards):
    text = "".join(cards) + "END".ljust(80)
    return (text + " " * (-len(text) % BLOCK)).encode("ascii")


def data(fmt, values):
    raw = struct.pack(">" + fmt * len(values), *values)
    return raw + b"\0" * (-len(raw) % BLOCK)


def main():
    path = sys.argv[1]
    target = sys.argv[2] if len(sys.argv) > 2 else "NGC 4755"
    primary = header([
        card("SIMPLE", True, "conforms to FITS standard"),
        card("BITPIX", 16, "array data type"),
        card("NAXIS", 2, "number of array dimensions"),
        card("NAXIS1", 64),
        card("NAXIS2", 64),
        card("EXTEND", True),
        card("OBJECT", target, "target name"),
        card("UTC", 3723.5, "[s] 01:02:03.5 UTC at start"),
        card("LST", 40000.25, "[s] local sidereal time at start"),
        card("HIERARCH QAV TEL AIRM START", 1.2340, "airmass at start"),
        card("HIERARCH QAV DPR TYPE", "OBJECT", "observation type"),
        card("HIERARCH QAV INS FILT1 NAME", "R_SPECIAL", "filter name"),
        card("COMMENT", None, " demo product made by sample_fits.py"),
    ])
    image = data("h", [(x * y) % 30000 - 15000 for y in range(64) for x in range(64)])
    extension = header([
        card("XTENSION", "IMAGE", "image extension"),
        card("BITPIX", -32, "array data type"),
        card("NAXIS", 2),
        card("NAXIS1", 32),
        card("NAXIS2", 32),
        card("PCOUNT", 0),
        card("GCOUNT", 1),
        card("EXTNAME", "CHIP2", "extension name"),
    ])
    chip = data("f", [x * 0.5 - y for y in range(32) for x in range(32)])
    with open(path, "wb") as out:
        out.write(primary + image + extension + chip)


if __name__ == "__main__":
    main()
