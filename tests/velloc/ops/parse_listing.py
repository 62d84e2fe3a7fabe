"""Reads a velloc listing in JSON lines or TSV with Python's own parsers and
compares it with the expected records.

    parse_listing.py json|tsv LISTING EXPECTED

EXPECTED holds one record per line: its seven fields (product, unit, index,
name, value, type, comment) as hexadecimal byte strings separated by blanks,
"=" for an empty text, "-" for a NULL number. Exits 0 when the listing holds exactly these records in
this order, else prints the first difference and exits 1.
"""
import csv
import json
import sys

FIELDS = ["product", "unit", "index", "name", "value", "type", "comment"]


def text_of(raw):
    try:
        return raw.decode("utf-8")
    except UnicodeDecodeError:
        return raw.decode("latin-1")


def expected_records(path):
    records = []
    with open(path, encoding="ascii") as stream:
        for line in stream:
            if not line.strip():
                continue
            hexes = line.split()
            assert len(hexes) == len(FIELDS), line
            record = {}
            for name, value in zip(FIELDS, hexes):
                raw = None if value == "-" else b"" if value == "=" else bytes.fromhex(value)
                if name in ("unit", "index"):
                    record[name] = None if raw is None else int(raw.decode("ascii"))
                else:
                    record[name] = raw
            records.append(record)
    return records


def json_records(path):
    records = []
    with open(path, "rb") as stream:
        for number, line in enumerate(stream, 1):
            if line.endswith(b"\n"):
                line = line[:-1]
            parsed = json.loads(line.decode("utf-8"))
            assert set(parsed) == set(FIELDS), "line %d: fields %s" % (number, sorted(parsed))
            records.append(parsed)
    return records


def tsv_records(path):
    records = []
    with open(path, encoding="utf-8", errors="surrogateescape", newline="") as stream:
        rows = list(csv.reader(stream, delimiter="\t"))
    assert rows and rows[0] == FIELDS, "header row %r" % (rows[:1],)
    for row in rows[1:]:
        assert len(row) == len(FIELDS), "row %r" % (row,)
        record = {}
        for name, value in zip(FIELDS, row):
            if name in ("unit", "index"):
                record[name] = None if value == "" else int(value)
            else:
                record[name] = value.encode("utf-8", "surrogateescape")
        records.append(record)
    return records


def main():
    kind, listing, expected_path = sys.argv[1:4]
    expected = expected_records(expected_path)
    if kind == "json":
        got = json_records(listing)
        for record in expected:
            for name in FIELDS:
                if isinstance(record[name], bytes):
                    record[name] = text_of(record[name])
    else:
        got = tsv_records(listing)
    if len(got) != len(expected):
        print("%d records listed, %d expected" % (len(got), len(expected)))
        return 1
    for number, (g, e) in enumerate(zip(got, expected), 1):
        if g != e:
            print("record %d: listed %r, expected %r" % (number, g, e))
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
