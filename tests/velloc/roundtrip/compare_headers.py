"""Compares the headers of FITS files, and of ".hdr" texts, card by card with
the headers they were made from, through astropy, which shares nothing with
the tool's writer or the repository's loader.

Input on standard input, one comparison a line, fields separated by tabs:
    fits <TAB> ORIGINAL <TAB> REWRITTEN
    hdr  <TAB> ORIGINAL <TAB> HDRFILE
A rewritten FITS file must hold every card of the original, in order, with
the same keyword, value (same type, the same digits for numbers) and comment,
then (primary only) the version COMMENT card, then DATASUM and CHECKSUM, which
must verify. Blank cards just before the original's END are header room to
CFITSIO, not cards: it neither reads them nor keeps them. A ".hdr" text must hold the same cards as the original, one
80-character line each, each unit closed by an END line and an empty line.
Prints one line per difference; exits 1 when there is any.
"""
import re
import sys
import warnings

from astropy.io import fits
from astropy.io.fits.verify import VerifyWarning

VERSION = re.compile(r"processed by VLOC_version : 1\.1 on \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d$")


def raw_value(card):
    """The value text of a card whose value is not a string, as written."""
    image = card.image
    if image.startswith("HIERARCH "):
        field = image[image.index("=") + 1:]
    else:
        field = image[10:]
    return field.split("/", 1)[0].strip()


def quoted_text(image):
    """The text of the quoted string that starts the value field of a card."""
    start = image.index("'", 10 if image.startswith("CONTINUE") else image.index("=") + 1)
    text = []
    position = start + 1
    while True:
        quote = image.index("'", position)
        text.append(image[position:quote])
        if image[quote + 1:quote + 2] != "'":
            return "".join(text).rstrip()
        text.append("'")
        position = quote + 2


def long_string(card):
    """A string continued over CONTINUE cards, read piece by piece; astropy
    5.2 misreads pieces holding a quote, a blank and a quote."""
    pieces = [quoted_text(card.image[i:i + 80]) for i in range(0, len(card.image), 80)]
    value = ""
    for number, piece in enumerate(pieces):
        if number < len(pieces) - 1 and piece.endswith("&"):
            piece = piece[:-1]
        value += piece
    return value


def describe(card):
    if card.field_specifier:
        # A record-valued card (DP1 = 'AXIS.1: 1') is compared as the string
        # it holds, which astropy reads as such only without trailing blanks.
        return (card.rawkeyword, "string", card.rawvalue.rstrip(), card.comment.strip())
    value = card.value
    if isinstance(value, str):
        kind = "string"
        value = long_string(card) if len(card.image) > 80 else value.rstrip()
    elif isinstance(value, bool):
        kind = "logical"
    elif isinstance(value, (int, float, complex)):
        kind = "number"
        value = raw_value(card) if len(card.image) == 80 else value
    elif card.keyword in ("COMMENT", "HISTORY", ""):
        kind = "commentary"
    else:
        kind = type(value).__name__
    comment = card.comment.strip() if isinstance(card.comment, str) else card.comment
    return (card.keyword, kind, value, comment)


# astropy drops blank cards just before END; a card put after them keeps
# them, and is taken off again.
SENTINEL = "ZZSENTNL= 'end of the cards'".ljust(80)


def header_of_cards(cards):
    header = fits.Header.fromstring("".join(cards) + SENTINEL + "END".ljust(80))
    del header[-1]
    return header


def headers_of_fits(path):
    """The headers of a file, every card up to END kept, blank ones too."""
    with open(path, "rb") as stream:
        raw = stream.read()
    headers = []
    with warnings.catch_warnings():
        warnings.simplefilter("error", VerifyWarning)
        with fits.open(path, checksum=True) as hdus:
            for hdu in hdus:
                info = hdu.fileinfo()
                text = raw[info["hdrLoc"]:info["datLoc"]].decode("ascii")
                cards = [text[i:i + 80] for i in range(0, len(text), 80)]
                cards = cards[:cards.index("END".ljust(80))]
                headers.append(header_of_cards(cards))
    return headers


def checksums_verify(path):
    problems = []
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        with fits.open(path, checksum=True) as hdus:
            for hdu in hdus:
                hdu.data if hdu.header.get("NAXIS", 0) else None
    for warning in caught:
        if "checksum" in str(warning.message).lower() or "datasum" in str(warning.message).lower():
            problems.append(str(warning.message))
    return problems


def headers_of_hdr(path):
    with open(path, "rb") as stream:
        text = stream.read().decode("ascii")
    blocks = []
    cards = []
    lines = text.split("\n")
    if lines[-1] != "":
        raise ValueError("does not end with a line end")
    lines = lines[:-1]
    i = 0
    while i < len(lines):
        line = lines[i]
        if len(line) != 80:
            raise ValueError("line %d has %d characters" % (i + 1, len(line)))
        if line == "END".ljust(80):
            if i + 1 >= len(lines) or lines[i + 1] != "":
                raise ValueError("END line %d not followed by an empty line" % (i + 1))
            blocks.append(header_of_cards(cards))
            cards = []
            i += 2
            continue
        cards.append(line)
        i += 1
    if cards:
        raise ValueError("cards after the last END line")
    return blocks


def card_list(header):
    return [describe(card) for card in header.cards]


def compare(kind, original, produced, report):
    before = headers_of_fits(original)
    try:
        after = headers_of_fits(produced) if kind == "fits" else headers_of_hdr(produced)
    except Exception as error:  # noqa: BLE001 - the reader's complaint is the finding
        report("%s: cannot be read: %s" % (produced, error))
        return
    if len(before) != len(after):
        report("%s: %d units, the original has %d" % (produced, len(after), len(before)))
        return
    for unit, (old, new) in enumerate(zip(before, after)):
        expected = card_list(old)
        got = card_list(new)
        # CFITSIO takes blank cards just before END for free header room: it
        # reads no card there and writes the checksum cards over them.
        while expected and expected[-1][0] == "" and expected[-1][2] == "":
            expected.pop()
        if kind == "fits":
            tail = got[len(expected):]
            got = got[:len(expected)]
            names = [card[0] for card in tail]
            wanted = (["COMMENT"] if unit == 0 else []) + ["DATASUM", "CHECKSUM"]
            if sorted(names) != sorted(wanted):
                report("%s unit %d: ends with %s, not %s" % (produced, unit, names, wanted))
            if unit == 0 and tail and not (tail[0][0] == "COMMENT" and VERSION.match(str(tail[0][2]))):
                report("%s unit %d: no version card after the records: %s" % (produced, unit, tail[:1]))
        for index in range(max(len(expected), len(got))):
            want = expected[index] if index < len(expected) else None
            have = got[index] if index < len(got) else None
            if want != have:
                report("%s unit %d card %d: expected %r, got %r" % (produced, unit, index + 1, want, have))
                break
    if kind == "fits":
        for problem in checksums_verify(produced):
            report("%s: %s" % (produced, problem))


def main():
    problems = []
    compared = 0
    for line in sys.stdin:
        line = line.rstrip("\n")
        if not line:
            continue
        kind, original, produced = line.split("\t")
        compare(kind, original, produced, problems.append)
        compared += 1
    for problem in problems:
        print(problem)
    print("compared %d, differences %d" % (compared, len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
