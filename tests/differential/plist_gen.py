#!/usr/bin/env python3
"""Generates property lists with Python's plistlib, damages some of them, and
writes what the reader must make of each: the oracle's answer for the two
keys the program reads.

usage: plist_gen.py OUTDIR COUNT SEED

Four sets of COUNT files each:

- NNNN.xml, NNNN.bin: random dictionaries as plistlib writes them, in both
  encodings;
- NNNN.leaf.xml: an XML file with one damaged or unusual leaf put into it
  (integers, reals, dates and data with wrong or odd text, booleans with
  content, strings with comments, CDATA sections, long references);
- NNNN.damaged.bin: a binary file with one or two objects, table entries or
  trailer fields changed;
- NNNN.doc.xml: a file in another form at the level of the document that
  CoreFoundation reads (see document_form), XML or old-style text.

OUTDIR/expected.tsv has the columns name, key, value, why: value is the
UTF-8 value in hex, or "<absent>" / "<not-string>"; why says which oracle
decided ("plistlib", or the stricter rule that refused what plistlib reads,
or the CoreFoundation rule that replaced plistlib's reading).

The oracle is plistlib, made stricter where CoreFoundation (the reader on
macOS) refuses what plistlib reads, and where the reader is stricter on
purpose.  Each such rule is one function below, with its reason:

- xml_leaf_refusal: CoreFoundation's own parser reads integers and dates
  as their bytes stand, allows only the full date form, no comment or
  instruction inside a leaf, no text inside <true> and <false>, no <data/>
  or <integer/>, no byte above 0x7F in <data>, at most eight digits in a
  character reference.  Integers are CoreFoundation's alone to judge
  (cf_integer: white space, signs and "0x" as it reads them): where it
  reads one that plistlib refuses, the answer is plistlib's for the same
  file with a plain integer there ("corefoundation-integer").
- binary_refusal: CoreFoundation checks the trailer and the offset table
  (exact size, widths wide enough, every offset before the table), refuses
  the fill byte, integers wider than 16 bytes, UIDs beyond 32 bits, lengths
  after a marker that is no integer, cycles, and objects more than 512
  containers deep; the reader also refuses objects whose bytes overlap (so
  that its work stays linear in the size).  Of a key given twice in a
  dictionary the first entry counts, in CoreFoundation and so in plistlib
  here too (its binary reader is patched, see below).
- document_form: at the level of the document the reader follows
  CoreFoundation, not plistlib, so that an Info.plist that macOS reads
  gives its values.  UTF-16 and declared ASCII or ISO-8859-1 documents are
  read by plistlib too.  White space, a comment, an instruction or a
  document type before the declaration, "--" inside a comment, bytes after
  </plist>, UTF-32, a UTF-16 mark before a declaration of UTF-8, an odd
  last byte of UTF-16 and bytes above 0x7F in declared US-ASCII are refused
  by plistlib (its XML parser holds to XML): there the answer is plistlib's
  for the same file without that change ("corefoundation-document").
  Nesting past 512 containers is refused.  Old-style text plistlib cannot
  read at all: the generator writes it itself from the dictionary
  (as_old_style, old_style), and that dictionary is the answer.
- value_refusal: a value holding a character XML forbids is no value in
  either encoding.  In a binary list it spoils only that value: plistlib
  would refuse the whole file for a lone surrogate anywhere, so it reads
  UTF-16 here with "surrogatepass", as CoreFoundation reads such files.
"""
import datetime
import inspect
import os
import plistlib
import random
import re
import struct
import sys
import textwrap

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


# --- plistlib, reading lone surrogates in binary lists ----------------------

def _corefoundation_binary_reader():
    src = textwrap.dedent(inspect.getsource(plistlib._BinaryPlistParser._read_object))
    patched = src
    for old, new in (("data.decode('utf-16be')", "data.decode('utf-16be', 'surrogatepass')"),
                     # A key twice in one dictionary: the first entry counts.
                     ("result[self._read_object(k)] = self._read_object(o)",
                      "result.setdefault(self._read_object(k), self._read_object(o))")):
        if old not in patched:
            raise SystemExit("plistlib's binary reader changed; update plist_gen.py")
        patched = patched.replace(old, new)
    namespace = {}
    exec(patched, vars(plistlib), namespace)
    plistlib._BinaryPlistParser._read_object = namespace["_read_object"]


_corefoundation_binary_reader()
# The nesting near CoreFoundation's limit is deeper than plistlib's writer
# recurses by default.
sys.setrecursionlimit(20000)


# --- random dictionaries ------------------------------------------------------

def text(rng, max_len=12):
    return "".join(rng.choice(ALPHABET) for _ in range(rng.randint(0, max_len)))


def scalar(rng, binary):
    kind = rng.randrange(8 if binary else 7)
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
    if kind == 6:
        return "".join(rng.choice("0123456789.") for _ in range(rng.randint(1, 8)))
    return plistlib.UID(rng.choice([0, 7, 255, 2**32 - 1] * 4 + [2**32, 2**40]))


def value(rng, depth, binary):
    if depth > 0 and rng.random() < 0.3:
        if rng.random() < 0.5:
            return [value(rng, depth - 1, binary) for _ in range(rng.randint(0, 4))]
        return dictionary(rng, depth - 1, binary)
    return scalar(rng, binary)


def dictionary(rng, depth, binary=False, top=False):
    d = {}
    for _ in range(rng.randint(0, 6 if not top else 10)):
        d[text(rng, 8) or "k"] = value(rng, depth, binary)
    # The wanted keys appear at any level, with any kind of value.
    for key in KEYS:
        if rng.random() < 0.6:
            d[key] = value(rng, depth, binary) if rng.random() < 0.3 else text(rng, 20)
    if top and rng.random() < 0.1:
        # Enough objects and bytes for wide references and offsets.
        d["Bulk"] = [text(rng, 30) for _ in range(rng.randint(300, 3000))]
    return d


# --- the stricter rules ---------------------------------------------------

def is_xml_char(c):
    cp = ord(c)
    return cp in (0x9, 0xA, 0xD) or 0x20 <= cp <= 0xD7FF or 0xE000 <= cp <= 0xFFFD or cp >= 0x10000


def value_refusal(v):
    if isinstance(v, str) and not all(is_xml_char(c) for c in v):
        return "a character XML forbids"
    return None


REAL_NAMES = {"nan", "inf", "+inf", "-inf", "infinity", "+infinity", "-infinity"}
REAL = re.compile(r"[ \t\r\n]*[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?")


def decode_text(raw):
    """The character data of XML source text: CDATA sections and references
    resolved (well-formedness is plistlib's to judge)."""
    out = []
    for part in re.split(r"(<!\[CDATA\[.*?\]\]>)", raw, flags=re.S):
        if part.startswith("<![CDATA["):
            out.append(part[9:-3])
            continue
        part = re.sub(r"&#x([0-9a-fA-F]+);", lambda m: chr(min(int(m.group(1), 16), 0x10FFFF)), part)
        part = re.sub(r"&#([0-9]+);", lambda m: chr(min(int(m.group(1)), 0x10FFFF)), part)
        for name, c in (("lt", "<"), ("gt", ">"), ("quot", '"'), ("apos", "'"), ("amp", "&")):
            part = part.replace(f"&{name};", c)
        out.append(part)
    return "".join(out)


def cf_integer(raw):
    """Whether CoreFoundation reads <integer>raw</integer>: white space (its
    own, tested byte by byte), a sign, white space, decimal digits or "0x"
    and hexadecimal digits, nothing after; within 64 bits, unsigned, or down
    to -2**63.  It alone decides: an integer's value never matters."""
    b = raw.encode("utf-8")
    n = len(b)

    def space(i):
        c = b[i]
        if c < 0x21 or 0x7E < c < 0xA1:
            return True
        if c not in (0xE2, 0xE3) or n - i < 3:
            return False
        if c == 0xE2 and b[i + 1] == 0x80:
            return b[i + 2] <= 0x8B or b[i + 2] == 0xAF
        if c == 0xE2 and b[i + 1] == 0x81:
            return b[i + 2] == 0x9F
        return c == 0xE3 and b[i + 1] == 0x80 and b[i + 2] == 0x80

    i = 0
    while i < n and space(i):
        i += 1
    if i == n:
        return False
    negative = b[i:i + 1] == b"-"
    if b[i:i + 1] in (b"-", b"+"):
        i += 1
        while i < n and space(i):
            i += 1
    hexadecimal = zeros = False
    if b[i:i + 1] == b"0":
        if b[i + 1:i + 2] in (b"x", b"X"):
            hexadecimal = True
            i += 1
        else:
            zeros = True
        i += 1
    while b[i:i + 1] == b"0":
        zeros = True
        i += 1
    if i == n:
        return zeros
    digits = b[i:].decode("latin-1")
    if len(digits) > 20:  # past 64 bits, and past what int() converts quickly
        return False
    allowed = "0123456789abcdefABCDEF" if hexadecimal else "0123456789"
    if not all(c in allowed for c in digits):
        return False
    v = int(digits, 16 if hexadecimal else 10)
    return v <= 2**63 if negative else v < 2**64


def xml_leaf_refusal(kind, raw, self_closed):
    """Why CoreFoundation refuses the leaf <kind>raw</kind> that plistlib may
    read, or None."""
    if self_closed:
        return f"empty <{kind}/>" if kind in ("data", "integer") else None
    if "<!--" in raw or "<?" in raw:
        return "a comment or instruction inside a leaf"
    if re.search(r"&#x?[0-9a-fA-F]{9,};", raw):
        return "a character reference of more than eight digits"
    if kind in ("true", "false"):
        return "text inside a boolean" if raw else None
    if kind in ("integer", "date", "data") and "<" in raw:
        return "a CDATA section in a leaf read as bytes"
    if kind in ("integer", "date") and "&" in raw:
        return "a reference in a leaf read as bytes"
    if kind == "data" and any(ord(c) >= 0x80 for c in raw):
        return "a byte above 0x7F in <data>"
    if kind == "integer":
        return None if cf_integer(raw) else "an integer CoreFoundation cannot read"
    if kind == "real":
        t = decode_text(raw)
        return None if t.lower() in REAL_NAMES or REAL.fullmatch(t) else "a real CoreFoundation cannot read"
    if kind == "date":
        ok = re.fullmatch(r"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z", raw)
        return None if ok else "a date not in the full form"
    return None


def binary_refusal(data):
    """Why the reader refuses the binary list `data` beyond what plistlib
    refuses, or None."""
    if len(data) < 41:
        return "too short"
    ow, rw = data[-26], data[-25]
    count, top, table = struct.unpack(">QQQ", data[-24:])
    if not (1 <= ow <= 8 and 1 <= rw <= 8):
        return "a width beyond 8 bytes"
    if count == 0 or top >= count or table <= 8 or table > len(data) - 32:
        return "trailer out of range"
    if len(data) - 32 - table != count * ow:
        return "offset table not filling its space"
    if (rw < 8 and count >> (8 * rw)) or (ow < 8 and table >> (8 * ow)):
        return "widths too narrow"
    offsets = [int.from_bytes(data[table + i * ow:table + (i + 1) * ow], "big") for i in range(count)]
    if any(o >= table for o in offsets):
        return "an offset past the objects"

    def obj(ref):
        """(offset, type, start, length, end) of object `ref`, or None."""
        if ref >= count or offsets[ref] < 8:
            return None
        off = offsets[ref]
        marker = data[off]
        kind, info = marker >> 4, marker & 0xF
        start = off + 1
        if kind == 0x0:
            return (off, kind, start, 0, start) if info in (0x0, 0x8, 0x9) else None
        fixed = {0x1: (1 << info) if info <= 4 else None, 0x2: {2: 4, 3: 8}.get(info),
                 0x3: 8 if info == 3 else None, 0x8: info + 1}
        if kind in fixed:
            length, unit = fixed[kind], 1
            if length is None:
                return None
        elif kind in (0x4, 0x5, 0x6, 0xA, 0xD):
            unit = {0x4: 1, 0x5: 1, 0x6: 2, 0xA: rw, 0xD: 2 * rw}[kind]
            length = info
            if info == 0xF:
                if start >= table or data[start] >> 4 != 0x1 or data[start] & 0xF > 3:
                    return None
                width = 1 << (data[start] & 0xF)
                if start + 1 + width > table:
                    return None
                length = int.from_bytes(data[start + 1:start + 1 + width], "big")
                start += 1 + width
        else:
            return None
        end = start + length * unit
        return (off, kind, start, length, end) if end <= table else None

    taken = bytearray(table)
    done = set()
    stack = [("visit", top, False, 0)]
    while stack:
        step, ref, is_key, depth = stack.pop()
        if step == "close":  # every reference of the container at offset `ref` followed
            done.add(ref)
            continue
        if depth > 512:
            return "more than 512 nested containers"
        o = obj(ref)
        if o is None:
            return "a damaged object"
        off, kind, start, length, end = o
        if is_key and kind in (0xA, 0xD):
            return "a container as a key"
        if off in done:
            continue
        if any(taken[off:end]):
            return "objects overlapping, or a cycle"
        taken[off:end] = b"\x01" * (end - off)
        if kind == 0x5 and any(b >= 0x80 for b in data[start:end]):
            return "a byte beyond ASCII"
        if kind == 0x8 and any(data[start:end - 4]):
            return "a UID beyond 32 bits"
        if kind in (0xA, 0xD):
            refs = [int.from_bytes(data[start + i * rw:start + (i + 1) * rw], "big")
                    for i in range(length * (2 if kind == 0xD else 1))]
            keys = length if kind == 0xD else 0
            # Until it is closed, a reference back to it meets bytes taken:
            # a cycle.
            stack.append(("close", off, False, depth))
            stack.extend(("visit", r, i < keys, depth + 1) for i, r in reversed(list(enumerate(refs))))
        else:
            done.add(off)
    return None


# --- damage -----------------------------------------------------------------

def damaged_leaf(rng):
    """(kind, raw text, self-closed) of a leaf that may or may not be sound."""
    kind = rng.choice(["integer", "real", "date", "data", "true", "false", "string"])
    if rng.random() < 0.05:
        return kind, "", True
    if kind == "integer":
        tokens = ["0", "1", "7", "9", "0x", "0X", "f", "A", "+", "-", " ", "\n", "_", "abc", ".",
                  "&#49;", "<![CDATA[5]]>", "<!--c-->", "\u0663", "18446744073709551615",
                  "18446744073709551616", "9223372036854775808", "9223372036854775809", "0" * 30]
    elif kind == "real":
        tokens = ["0", "1", "5", ".", "e", "E", "+", "-", " ", "nan", "inf", "infinity", "NaN", "INF",
                  "_", "x", "&#49;", "<![CDATA[2]]>", "<!--c-->", "1e999"]
    elif kind == "date":
        fields = [rng.choice(["2020", "0000", "9999", "1900", "2000", "202"]), "-",
                  rng.choice(["01", "02", "12", "13", "00"]), "-",
                  rng.choice(["01", "28", "29", "30", "31", "32"]), "T",
                  rng.choice(["00", "23", "24"]), ":", rng.choice(["00", "59", "60"]), ":",
                  rng.choice(["00", "59", "60"]), "Z"]
        if rng.random() < 0.3:
            del fields[rng.randrange(len(fields)):]
        if rng.random() < 0.2:
            fields.insert(rng.randrange(len(fields) + 1), rng.choice([" ", "x", "&#50;", "<!--c-->"]))
        return kind, "".join(fields), False
    elif kind == "data":
        tokens = ["A", "Q", "z", "9", "+", "/", "=", "==", " ", "\n", "\t", "!", "*", "-", "\u00e9",
                  "AAAA", "&#65;", "&amp;", "<![CDATA[AAAA]]>", "<!--c-->"]
    elif kind in ("true", "false"):
        tokens = ["", "", " ", "x", "<!--c-->"]
    else:
        tokens = ["a", "b", " ", "&amp;", "&#65;", "&#x00000041;", "&#x000000041;", "<![CDATA[x]]>",
                  "<!--c-->", "<?pi x?>", "]]>"]
    return kind, "".join(rng.choice(tokens) for _ in range(rng.randint(0, 6))), False


def with_leaf(rng, xml, leaf):
    """`xml` (as plistlib writes it) with the leaf element added: in a
    dictionary under a key of its own, or in an array; and the same with a
    plain <integer>0</integer> there instead, for an integer (whose value
    never matters) that plistlib may refuse where CoreFoundation does not."""
    kind, raw, self_closed = leaf
    lines = xml.replace("<dict/>", "<dict>\n</dict>", 1).split("\n")
    places = [i for i, line in enumerate(lines) if line.strip() in ("<dict>", "<array>")]
    at = rng.choice(places)
    out = []
    for element in (f"<{kind}/>" if self_closed else f"<{kind}>{raw}</{kind}>",
                    "<integer>0</integer>" if kind == "integer" else None):
        if element is None:
            out.append(out[0])
            continue
        entry = element if lines[at].strip() == "<array>" else f"<key>Damaged</key>{element}"
        out.append("\n".join(lines[:at + 1] + [entry] + lines[at + 1:]))
    return out


MARKERS = [0x00, 0x01, 0x08, 0x09, 0x0C, 0x0F, 0x10, 0x11, 0x13, 0x14, 0x15, 0x21, 0x22, 0x23,
           0x32, 0x33, 0x40, 0x43, 0x4F, 0x51, 0x5F, 0x61, 0x6F, 0x73, 0x80, 0x83, 0x84, 0x87, 0x91,
           0xA1, 0xAF, 0xC1, 0xD1, 0xDF, 0xE0, 0xF0]


def damage_binary(rng, data):
    data = bytearray(data)
    ow, rw = data[-26], data[-25]
    count, top, table = struct.unpack(">QQQ", bytes(data[-24:]))
    if not (count > 0 and 8 < table and ow > 0 and table + count * ow <= len(data)):
        # Damaged already past reading its table: one byte more.
        data[rng.randrange(len(data))] = rng.randrange(256)
        return bytes(data)
    offsets = [int.from_bytes(data[table + i * ow:table + (i + 1) * ow], "big") for i in range(count)]

    def set_offset(ref, off):
        data[table + ref * ow:table + (ref + 1) * ow] = min(off, 256**ow - 1).to_bytes(ow, "big")

    inside = [o for o in offsets if 8 <= o < table] or [8]  # offsets of objects, after earlier damage too
    what = rng.randrange(9)
    ref = rng.randrange(count)
    off = offsets[ref] if 8 <= offsets[ref] < table else 8
    if what == 0:  # another marker
        data[off] = rng.choice(MARKERS)
    elif what == 1:  # another length or width in the marker
        data[off] = (data[off] & 0xF0) | rng.randrange(16)
    elif what == 2:  # any byte of the object area
        data[rng.randrange(8, table)] = rng.randrange(256)
    elif what == 3:  # a control character, surrogate or non-character in a string
        strings = [o for o in inside if data[o] >> 4 in (0x5, 0x6) and data[o] & 0xF not in (0, 0xF)]
        if strings:
            o = rng.choice(strings)
            if data[o] >> 4 == 0x5:
                data[o + 1] = rng.choice([0x00, 0x01, 0x09, 0x0A, 0x0D, 0x1B, 0x1F, 0x7F])
            else:
                data[o + 1:o + 3] = rng.choice([0x0001, 0x000A, 0xD800, 0xDC00, 0xFFFE, 0xFFFF]).to_bytes(2, "big")
    elif what == 4:  # a table entry shares another object's offset
        set_offset(ref, rng.choice(inside))
    elif what == 5:  # a table entry points inside an object, before it, or past the objects
        set_offset(ref, rng.choice([off + 1, off + 2, rng.randrange(8), table, table + 1]))
    elif what == 6:  # a trailer field
        field = rng.choice(["ow", "rw", "count", "top", "table"])
        if field in ("ow", "rw"):
            data[-26 if field == "ow" else -25] = max(0, min(255, data[-26 if field == "ow" else -25] + rng.choice([-1, 1, 8])))
        else:
            at = len(data) - {"count": 24, "top": 16, "table": 8}[field]
            v = struct.unpack(">Q", bytes(data[at:at + 8]))[0] + rng.choice([-1, 1, 2**63])
            data[at:at + 8] = struct.pack(">Q", v % 2**64)
    elif what == 7:  # a byte more or less between the table and the trailer
        if rng.random() < 0.5:
            data[-32:-32] = b"\x00"
        else:
            del data[-33]
    else:  # a reference in a container points elsewhere
        containers = [o for o in inside if data[o] >> 4 in (0xA, 0xD) and 0 < data[o] & 0xF < 0xF]
        if containers:
            o = rng.choice(containers)
            n = (data[o] & 0xF) * (2 if data[o] >> 4 == 0xD else 1)
            at = o + 1 + rng.randrange(n) * rw
            if at + rw <= table:
                data[at:at + rw] = rng.randrange(min(count + 1, 256**rw)).to_bytes(rw, "big")
    return bytes(data)


# --- the expected answers ---------------------------------------------------

def as_references(text, limit):
    """`text` with every character above `limit` written as a character
    reference, for an encoding that cannot hold it."""
    return "".join(c if ord(c) <= limit else "&#x%X;" % ord(c) for c in text)


BARE = set("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_$/:.-")


def as_old_style(v):
    """`v` as old-style text holds it: strings, data, arrays and
    dictionaries; a number, boolean, date or UID becomes its text."""
    if isinstance(v, (str, bytes)):
        return v
    if isinstance(v, list):
        return [as_old_style(x) for x in v]
    if isinstance(v, dict):
        return {k: as_old_style(x) for k, x in v.items()}
    return str(v)


def old_style_string(rng, s):
    if s and all(c in BARE for c in s) and s[:2] not in ("//", "/*") and rng.random() < 0.5:
        return s
    out = []
    for c in s:
        if c in '"\\':
            out.append("\\" + c)
        elif ord(c) >= 0x80 and rng.random() < 0.5:
            units = c.encode("utf-16-be")
            out.append("".join("\\U%04x" % int.from_bytes(units[k:k + 2], "big") for k in range(0, len(units), 2)))
        elif c in "\t\n" and rng.random() < 0.5:
            out.append("\\t" if c == "\t" else "\\n")
        else:
            out.append(c)
    return '"' + "".join(out) + '"'


def old_style(rng, v):
    """The old-style text of `v` (as as_old_style gives it), with white
    space and comments between its parts."""
    def gap():
        return rng.choice(["", " ", "\n", "\t", " /* c */ ", " // c\n"])
    if isinstance(v, str):
        return old_style_string(rng, v)
    if isinstance(v, bytes):
        return "<" + gap().strip(" /*c\n") + "".join(f"{b:02x}" + rng.choice(["", " "]) for b in v) + ">"
    if isinstance(v, list):
        items = [gap() + old_style(rng, x) + gap() for x in v]
        return "(" + ",".join(items) + ("," if items and rng.random() < 0.3 else "") + ")"
    return "{" + old_style_entries(rng, v) + "}"


def old_style_entries(rng, d):
    def gap():
        return rng.choice(["", " ", "\n", "\t", " /* c */ ", " // c\n"])
    return "".join(f"{gap()}{old_style_string(rng, k)}{gap()}={gap()}{old_style(rng, v)}{gap()};{gap()}"
                   for k, v in d.items())


def document_form(rng, xml, d):
    """(data, oracle, why, stricter): plistlib's XML output `xml` of the
    dictionary `d` in a form chosen at random, the file whose plistlib
    answer the reader must give (or the dictionary itself, for old-style
    text, which plistlib cannot read), the rule that decides, and why the
    stricter rules refuse the file, if they do.  See the module's
    docstring."""
    text = xml.decode("utf-8")
    decl = '<?xml version="1.0" encoding="UTF-8"?>'
    assert text.startswith(decl)
    form = rng.choice(["utf-16-le", "utf-16-be", "latin-1", "ascii",
                       "space first", "comment first", "-- in a comment", "bytes after",
                       "utf-32-le", "utf-32-be", "mark over declaration", "odd utf-16",
                       "ascii above 0x7f", "prolog in any order", "deep",
                       "old-style", "old-style strings file", "old-style utf-16"])
    if form in ("utf-16-le", "utf-16-be"):
        data = text.replace(decl, decl.replace("UTF-8", "UTF-16"), 1)
        bom = b"\xff\xfe" if form == "utf-16-le" else b"\xfe\xff"
        data = bom + data.encode(form, "surrogatepass")
        return data, data, "plistlib", None
    if form in ("latin-1", "ascii"):
        name, limit = ("ISO-8859-1", 0xFF) if form == "latin-1" else ("US-ASCII", 0x7F)
        data = as_references(text.replace(decl, decl.replace("UTF-8", name), 1), limit)
        data = data.encode(form)
        return data, data, "plistlib", None
    if form == "space first":
        return rng.choice([b" ", b"\n", b"\r\n\t"]) + xml, xml, "corefoundation-document", None
    if form == "comment first":
        return b"<!-- a -->\n" + xml, xml, "corefoundation-document", None
    if form == "-- in a comment":
        at = xml.index(b"<plist")
        return xml[:at] + b"<!-- a -- b -->" + xml[at:], xml, "corefoundation-document", None
    if form == "bytes after":
        tail = rng.choice([b"junk", b"\x00\xff", b"<plist><dict/></plist>", b"<!--"])
        return xml + tail, xml, "corefoundation-document", None
    if form in ("utf-32-le", "utf-32-be"):
        # plistlib's XML parser has no UTF-32.
        mark = "\ufeff".encode(form)
        return mark + text.encode(form, "surrogatepass"), xml, "corefoundation-document", None
    if form == "mark over declaration":
        # UTF-16 that still declares UTF-8: the mark decides.
        big = rng.random() < 0.5
        data = (b"\xfe\xff" if big else b"\xff\xfe") + text.encode("utf-16-be" if big else "utf-16-le", "surrogatepass")
        return data, xml, "corefoundation-document", None
    if form == "odd utf-16":
        data = b"\xff\xfe" + text.encode("utf-16-le", "surrogatepass") + b"\x00"
        return data, xml, "corefoundation-document", None
    if form == "ascii above 0x7f":
        # Declared US-ASCII, read as ISO-8859-1: plistlib reads the same bytes
        # declared so.
        body = as_references(text, 0xFF)
        data = body.replace(decl, decl.replace("UTF-8", "US-ASCII"), 1).encode("latin-1")
        oracle = body.replace(decl, decl.replace("UTF-8", "ISO-8859-1"), 1).encode("latin-1")
        return data, oracle, "corefoundation-document", None
    if form == "prolog in any order":
        prolog = rng.choice([b"<?pi x?>", b"<!DOCTYPE plist>\n", b"<!-- c --><!DOCTYPE x SYSTEM 'y'>"])
        return prolog + xml, xml, "corefoundation-document", None
    if form == "deep":
        # Arrays nested in the top-level dictionary, the innermost holding a
        # string: 512 containers at most.
        n = rng.choice([510, 511, 512, 513])
        v = "x"
        for _ in range(n):
            v = [v]
        deep = dict(d, Deep=v)
        data = plistlib.dumps(deep, fmt=plistlib.FMT_XML)
        return data, data, "plistlib", "more than 512 nested containers" if 1 + n > 512 else None
    # Old-style text, written here from the dictionary: in braces or as a
    # strings file, in UTF-8 or UTF-16.
    values = as_old_style(d)
    if form == "old-style strings file" and values:
        body = old_style_entries(rng, values)
    else:
        body = old_style(rng, values)
    if form == "old-style utf-16":
        big = rng.random() < 0.5
        data = (b"\xfe\xff" if big else b"\xff\xfe") + body.encode("utf-16-be" if big else "utf-16-le", "surrogatepass")
    else:
        data = body.encode("utf-8", "surrogatepass")
    return data, values, "old-style text (the generator's writer)", None


def encode(v):
    if v is None:
        return "<absent>"
    if not isinstance(v, str):
        return "<not-string>"
    return v.encode("utf-8").hex()


def answers(oracle, stricter):
    """Rows (key, value, why) for the file `oracle`, as plistlib reads it,
    or for the dictionary `oracle`; `stricter` is why the stricter rules
    refuse it, or None."""
    if isinstance(oracle, dict):
        back = oracle
    else:
        try:
            back = plistlib.loads(oracle)
        except Exception:  # any refusal of plistlib's
            return [(key, "<absent>", "plistlib") for key in KEYS]
    if stricter is not None:
        return [(key, "<absent>", stricter) for key in KEYS]
    rows = []
    for key in KEYS:
        v = back.get(key) if isinstance(back, dict) else None
        why = value_refusal(v)
        rows.append((key, "<absent>" if why else encode(v), why or "plistlib"))
    return rows


def main():
    outdir, count, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    rng = random.Random(seed)
    os.makedirs(outdir, exist_ok=True)
    files = []
    for i in range(count):
        d = dictionary(rng, 3, binary=False, top=True)
        sort = rng.random() < 0.5
        for fmt, ext in ((plistlib.FMT_XML, "xml"), (plistlib.FMT_BINARY, "bin")):
            files.append((f"{i:04d}.{ext}", plistlib.dumps(d, fmt=fmt, sort_keys=sort), None))
    oracles = {}  # name: (file plistlib reads instead, why)
    for i in range(count):
        d = dictionary(rng, 2, binary=False, top=True)
        leaf = damaged_leaf(rng)
        xml, oracle = with_leaf(rng, plistlib.dumps(d, fmt=plistlib.FMT_XML).decode("utf-8"), leaf)
        files.append((f"{i:04d}.leaf.xml", xml.encode("utf-8"), xml_leaf_refusal(*leaf)))
        if oracle != xml:
            oracles[f"{i:04d}.leaf.xml"] = (oracle.encode("utf-8"), "corefoundation-integer")
    for i in range(count):
        d = dictionary(rng, 2, binary=True, top=True)
        data = plistlib.dumps(d, fmt=plistlib.FMT_BINARY, sort_keys=rng.random() < 0.5)
        for _ in range(1 + (rng.random() < 0.3)):
            data = damage_binary(rng, data)
        files.append((f"{i:04d}.damaged.bin", data, binary_refusal(data)))
    for i in range(count):
        d = dictionary(rng, 2, binary=False, top=True)
        data, oracle, why, stricter = document_form(rng, plistlib.dumps(d, fmt=plistlib.FMT_XML), d)
        files.append((f"{i:04d}.doc.xml", data, stricter))
        oracles[f"{i:04d}.doc.xml"] = (oracle, why)

    rows = []
    for name, data, stricter in files:
        with open(os.path.join(outdir, name), "wb") as f:
            f.write(data)
        # For an undamaged binary file the stricter rules must find nothing:
        # they model checks that plistlib's own output always passes.
        if stricter is None and name.endswith(".bin"):
            stricter = binary_refusal(data)
        oracle, doc_why = oracles.get(name, (data, "plistlib"))
        for key, v, why in answers(oracle, stricter):
            if why == "plistlib":
                why = doc_why
            rows.append(f"{name}\t{key}\t{v}\t{why}\n")
    with open(os.path.join(outdir, "expected.tsv"), "w") as f:
        f.writelines(rows)


if __name__ == "__main__":
    main()
