#!/usr/bin/env python3
"""Prints the header cards of every unit of a FITS file (for the demo).

    fits_headers.py FILE
"""
import sys

BLOCK = 2880


def main():
    data = open(sys.argv[1], "rb").read()
    pos, unit = 0, 0
    while pos + BLOCK <= len(data):
        print(f"-- unit {unit}")
        values = {}
        while True:
            card = data[pos:pos + 80].decode("ascii", "replace")
            pos += 80
            name = card[:8].strip()
            if card.strip():
                print(card.rstrip())
            if name == "END":
                break
            if card[8:10] == "= ":
                values[name] = card[10:].split("/")[0].strip()
        pos += -pos % BLOCK

        def number(key, default=0):
            try:
                return int(values.get(key, default))
            except ValueError:
                return default

        naxis = number("NAXIS")
        size = 0
        if naxis:
            size = 1
            for i in range(1, naxis + 1):
                size *= number(f"NAXIS{i}")
        size = abs(number("BITPIX")) // 8 * number("GCOUNT", 1) * (size + number("PCOUNT"))
        pos += size + (-size % BLOCK)
        unit += 1


if __name__ == "__main__":
    main()
