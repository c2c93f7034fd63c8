#!/usr/bin/env python3
"""Generates random property lists in both encodings with Python's plistlib
and writes what plistlib reads back for the two keys the program uses.

usage: plist_gen.py OUTDIR COUNT SEED

Writes OUTDIR/NNNN.xml and OUTDIR/NNNN.bin, and OUTDIR/expected.tsv with the
columns name, key, value, where value is the UTF-8 value in hex, or
"<absent>" / "<not-string>".
"""
import datetime
import os
import plistlib
import random
import sys

KEYS = ["CFBundleIdentifier", "CFBundleShortVersionString"]

# Text that an XML property list can carry: no C0 controls but TAB and LF
# (plistlib writes CR raw and XML parsers turn it into LF, so it is included
# too), the characters that need entities, and text from every plane.
ALPHABET = (
    list("abcXYZ019.-_ ")
    + ["<", ">", "&", "\"", "'", "\t", "\n", "\r", "]]>"]
    + ["é", "ß", "ж", "語", "한", "\u00a0", "\u2028", "\ufeff", "\uffee"]
    + ["😀", "𝄞", "\U0010fffd", "\U00020000"]
)


def text(rng, max_len=12):
    return "".join(rng.choice(ALPHABET) for _ in range(rng.randint(0, max_len)))


def scalar(rng):
    kind = rng.randrange(7)
    if kind == 0:
        return text(rng)
    if kind == 1:
        return rng.choice([0, 1, -1, 2**63 - 1, -(2**63), rng.randint(-10**9, 10**9)])
    if kind == 2:
        return rng.random() * 1e6
    if kind == 3:
        return rng.random() < 0.5
    if kind == 4:
        return bytes(rng.randrange(256) for _ in range(rng.randint(0, 20)))
    if kind == 5:
        return datetime.datetime(2000 + rng.randrange(30), 1 + rng.randrange(12), 1 + rng.randrange(28),
                                 rng.randrange(24), rng.randrange(60), rng.randrange(60))
    return "".join(rng.choice("0123456789.") for _ in range(rng.randint(1, 8)))


def value(rng, depth):
    if depth > 0 and rng.random() < 0.3:
        if rng.random() < 0.5:
            return [value(rng, depth - 1) for _ in range(rng.randint(0, 4))]
        return dictionary(rng, depth - 1)
    return scalar(rng)


def dictionary(rng, depth, top=False):
    d = {}
    for _ in range(rng.randint(0, 6 if not top else 10)):
        d[text(rng, 8) or "k"] = value(rng, depth)
    # The wanted keys appear at any level, with any kind of value.
    for key in KEYS:
        if rng.random() < 0.6:
            d[key] = value(rng, depth) if rng.random() < 0.3 else text(rng, 20)
    if top and rng.random() < 0.1:
        # Enough objects and bytes for wide references and offsets.
        d["Bulk"] = [text(rng, 30) for _ in range(rng.randint(300, 3000))]
    return d


def encode(v):
    if v is None:
        return "<absent>"
    if not isinstance(v, str):
        return "<not-string>"
    return v.encode("utf-8").hex()


def main():
    outdir, count, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    rng = random.Random(seed)
    os.makedirs(outdir, exist_ok=True)
    rows = []
    for i in range(count):
        d = dictionary(rng, 3, top=True)
        for fmt, ext in ((plistlib.FMT_XML, "xml"), (plistlib.FMT_BINARY, "bin")):
            name = f"{i:04d}.{ext}"
            data = plistlib.dumps(d, fmt=fmt, sort_keys=rng.random() < 0.5)
            with open(os.path.join(outdir, name), "wb") as f:
                f.write(data)
            # What plistlib reads back is the reference, not what was written.
            back = plistlib.loads(data)
            for key in KEYS:
                rows.append(f"{name}\t{key}\t{encode(back.get(key))}\n")
    with open(os.path.join(outdir, "expected.tsv"), "w") as f:
        f.writelines(rows)


if __name__ == "__main__":
    main()
