#!/usr/bin/env python3
"""Writes the Info.plist inputs of the benchmarks into a directory.

    python3 bench/make_inputs.py OUTDIR

Typical files, written by plistlib:

- typical.xml, typical.bplist: the Info.plist of an ordinary application, a
  few kilobytes, keys in the sorted order that build tools write.
- large.xml, large.bplist: a big one, about 1 MB in each encoding: hundreds
  of document types and exported type declarations (dicts of arrays of
  dicts), localized names with non-ASCII text, and the identity keys last,
  so that a reader has to go through the whole document to reach them.
- limit.xml, limit.bplist: the same kind of file grown to just under the
  16 MiB the reader accepts.

Both encodings of a size hold the same kind of content; the binary one gets
more document types because it stores the same data in fewer bytes.

Hostile files, the costliest shapes per byte we know for the reader, each
at about 1 MB (NAME-1m) and just under 16 MiB (NAME-limit), each ending with
the identifier so that the reader must go through all of it:

- xml-nested: arrays nested as deep as the reader allows (511 containers,
  the top dictionary counted; 512 is the limit), one such chain after
  another for the whole size;
- xml-elements: an array of <true/>, the smallest element there is;
- xml-integers: an array of one-digit integers, each checked;
- xml-keys: a dictionary of short keys, each compared with the one wanted;
- xml-references: the identifier written as "&amp;" references;
- xml-attributes: elements with eight attributes each, the most allowed;
- bin-objects: an array of one-byte objects, each a reference and a table
  entry of its own;
- bin-nested: the same chains of arrays, in the binary form;
- bin-keys: a dictionary of UTF-16 keys as long as the one wanted, each
  decoded and compared;
- bin-shared: one array of references to the identifier, reached through
  every other table entry (the shape that used to take hours: each entry
  made the reader check the array again);
- bin-overlap: UTF-16 strings starting every four bytes inside one run of
  bytes, reached through every table entry (refused: objects may not share
  bytes; checked one by one they would cost the run's length each).

inputs.tsv lists every file with its encoding, its size class (typical,
1m, limit), whether it is hostile, and what the reader gives for
CFBundleIdentifier ("value" or "none").  The output is deterministic.
"""

import pathlib
import plistlib
import sys

IDENTIFIER = "com.example.orvanta"
VERSION = "7.2.1"

TYPICAL = {
    "BuildMachineOSBuild": "22G91",
    "CFBundleDevelopmentRegion": "en",
    "CFBundleDisplayName": "Orvanta",
    "CFBundleDocumentTypes": [
        {
            "CFBundleTypeExtensions": ["orv", "orvx"],
            "CFBundleTypeIconFile": "Document.icns",
            "CFBundleTypeName": "Orvanta Document",
            "CFBundleTypeRole": "Editor",
            "LSHandlerRank": "Owner",
            "LSItemContentTypes": ["com.example.orvanta.document"],
        },
        {
            "CFBundleTypeExtensions": ["orvt"],
            "CFBundleTypeIconFile": "Template.icns",
            "CFBundleTypeName": "Orvanta Template",
            "CFBundleTypeRole": "Viewer",
            "LSHandlerRank": "Owner",
            "LSItemContentTypes": ["com.example.orvanta.template"],
        },
    ],
    "CFBundleExecutable": "Orvanta",
    "CFBundleIconFile": "AppIcon",
    "CFBundleIconName": "AppIcon",
    "CFBundleIdentifier": IDENTIFIER,
    "CFBundleInfoDictionaryVersion": "6.0",
    "CFBundleName": "Orvanta",
    "CFBundlePackageType": "APPL",
    "CFBundleShortVersionString": VERSION,
    "CFBundleSignature": "????",
    "CFBundleSupportedPlatforms": ["MacOSX"],
    "CFBundleURLTypes": [
        {
            "CFBundleURLName": "com.example.orvanta.url",
            "CFBundleURLSchemes": ["orvanta", "orvanta-beta"],
        }
    ],
    "CFBundleVersion": "7201",
    "DTCompiler": "com.apple.compilers.llvm.clang.1_0",
    "DTPlatformBuild": "",
    "DTPlatformName": "macosx",
    "DTPlatformVersion": "13.3",
    "DTSDKBuild": "22E245",
    "DTSDKName": "macosx13.3",
    "DTXcode": "1431",
    "DTXcodeBuild": "14E300c",
    "ITSAppUsesNonExemptEncryption": False,
    "LSApplicationCategoryType": "public.app-category.productivity",
    "LSMinimumSystemVersion": "11.0",
    "NSAppTransportSecurity": {
        "NSAllowsArbitraryLoads": False,
        "NSExceptionDomains": {
            "updates.example.com": {
                "NSIncludesSubdomains": True,
                "NSTemporaryExceptionMinimumTLSVersion": "TLSv1.2",
            }
        },
    },
    "NSAppleEventsUsageDescription": "Orvanta sends Apple events to the apps you choose to automate.",
    "NSCameraUsageDescription": "Orvanta uses the camera only when you scan a document.",
    "NSHighResolutionCapable": True,
    "NSHumanReadableCopyright": "Copyright \u00a9 2019\u20132024 Example Ltd. All rights reserved.",
    "NSMainNibFile": "MainMenu",
    "NSMicrophoneUsageDescription": "Orvanta records audio notes only when you ask it to.",
    "NSPrincipalClass": "NSApplication",
    "NSServices": [
        {
            "NSMenuItem": {"default": "Orvanta/Send Selection to Orvanta"},
            "NSMessage": "sendSelection",
            "NSPortName": "Orvanta",
            "NSRequiredContext": {},
            "NSSendTypes": ["NSStringPboardType", "public.plain-text"],
        }
    ],
    "NSSupportsAutomaticGraphicsSwitching": True,
    "ORVUpdateChannel": "stable",
    "ORVUpdateFeedURL": "https://updates.example.com/orvanta/feed.xml",
    "ORVUpdatePublicKey": "mXcX1b3bJ0q9Y6yY8y0t0a7u2l5b9Qv3m0zJb8v1a2c=",
    "UTExportedTypeDeclarations": [
        {
            "UTTypeConformsTo": ["public.data", "public.content"],
            "UTTypeDescription": "Orvanta Document",
            "UTTypeIconFile": "Document.icns",
            "UTTypeIdentifier": "com.example.orvanta.document",
            "UTTypeTagSpecification": {
                "public.filename-extension": ["orv", "orvx"],
                "public.mime-type": ["application/x-orvanta"],
            },
        }
    ],
}

LANGS = [
    ("de", "Dokument"),
    ("fr", "Document"),
    ("ja", "\u66f8\u985e"),
    ("ru", "\u0434\u043e\u043a\u0443\u043c\u0435\u043d\u0442"),
    ("zh-Hans", "\u6587\u6863"),
    ("es", "Documento"),
]
ROLES = ["Editor", "Viewer", "Shell", "None"]
RANKS = ["Owner", "Default", "Alternate"]


def document_type(i):
    ext = f"x{i:05d}"
    return {
        "CFBundleTypeExtensions": [ext, ext + "b", ext + "-archive"],
        "CFBundleTypeIconFile": f"DocumentIcon{i % 37}.icns",
        "CFBundleTypeName": f"Orvanta Format {i} Document",
        "CFBundleTypeRole": ROLES[i % len(ROLES)],
        "LSHandlerRank": RANKS[i % len(RANKS)],
        "LSIsAppleDefaultForType": i % 5 == 0,
        "LSItemContentTypes": [f"com.example.orvanta.format-{i}", f"com.example.orvanta.format-{i}.archive"],
        "NSDocumentClass": f"ORVFormat{i}Document",
        "NSExportableTypes": [f"com.example.orvanta.format-{i}.export"],
        "CFBundleTypeLocalizedNames": {lang: f"{word} {i}" for lang, word in LANGS},
    }


def exported_type(i):
    ext = f"x{i:05d}"
    return {
        "UTTypeConformsTo": ["public.data", "public.content", "public.composite-content"],
        "UTTypeDescription": f"Orvanta Format {i} \u2014 structured document",
        "UTTypeIconFile": f"DocumentIcon{i % 37}.icns",
        "UTTypeIdentifier": f"com.example.orvanta.format-{i}",
        "UTTypeReferenceURL": f"https://docs.example.com/orvanta/formats/{i}",
        "UTTypeTagSpecification": {
            "public.filename-extension": [ext, ext + "b"],
            "public.mime-type": [f"application/x-orvanta-{i}"],
            "com.apple.ostype": [f"O{i % 1000:03d}"],
        },
        "UTTypeSize": i * 131 % 100000,
    }


def large(count):
    # Everything of the typical file except the identity keys, then the bulk,
    # then the identity keys: insertion order is kept by sort_keys=False.
    d = {k: v for k, v in TYPICAL.items() if k not in ("CFBundleIdentifier", "CFBundleShortVersionString")}
    d["CFBundleDocumentTypes"] = TYPICAL["CFBundleDocumentTypes"] + [document_type(i) for i in range(count)]
    d["UTExportedTypeDeclarations"] = TYPICAL["UTExportedTypeDeclarations"] + [
        exported_type(i) for i in range(count)
    ]
    d["CFBundleIdentifier"] = IDENTIFIER
    d["CFBundleShortVersionString"] = VERSION
    return d


def fit(make, target):
    """make(n) for a large n whose file is at most `target` bytes: the size
    grows almost linearly with n, so estimate from two points, then correct
    by the measured size until the file fits."""
    a, b = 100, 200
    per = (len(make(b)) - len(make(a))) / (b - a)
    n = max(1, int(a + (target - len(make(a))) / per))
    data = make(n)
    while len(data) > target:
        # Wider references and offsets make each step a little larger.
        n = max(1, min(n - 1, int(n * target / len(data))))
        data = make(n)
    return data


def sized(fmt, target):
    """The large document in `fmt`, with as many types as keep it within `target` bytes."""
    return fit(lambda n: plistlib.dumps(large(n), fmt=fmt, sort_keys=False), target)


# --- hostile shapes ---------------------------------------------------------

LIMIT = (16 << 20) - 4096  # under the reader's limit of 16 MiB, with room to spare

XML_HEAD = '<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0">\n<dict>\n'
XML_TAIL = f"<key>CFBundleIdentifier</key><string>{IDENTIFIER}</string>\n</dict>\n</plist>\n"


def xml_with(body):
    return (XML_HEAD + body + XML_TAIL).encode("utf-8")


def repeated(head, unit, tail, target):
    """head + unit * n + tail, with the largest n that keeps it within `target` bytes."""
    n = (target - len(head) - len(tail)) // len(unit)
    return head + unit * n + tail


# Containers a chain of the nested shapes holds: with the top dictionary and
# the array that holds the chains, 511, within the reader's limit of 512
# (beyond it a document gives no value, and nothing would be measured).
CHAIN = 509


def xml_nested(target):
    chain = "<array>" * CHAIN + "</array>" * CHAIN
    frame = len(xml_with("<key>Deep</key><array></array>\n"))
    chains = max(1, (target - frame) // len(chain))
    return xml_with("<key>Deep</key><array>" + chain * chains + "</array>\n")


XML_SHAPES = {
    "xml-nested": xml_nested,
    "xml-elements": lambda target: xml_with(repeated("<key>Bulk</key><array>", "<true/>", "</array>\n",
                                                     target - len(xml_with("")))),
    "xml-integers": lambda target: xml_with(repeated("<key>Bulk</key><array>", "<integer>7</integer>",
                                                     "</array>\n", target - len(xml_with("")))),
    "xml-keys": lambda target: xml_with(repeated("", "<key>k</key><true/>", "",
                                                 target - len(xml_with("")))),
    "xml-references": lambda target: (XML_HEAD + repeated(
        "<key>CFBundleIdentifier</key><string>", "&amp;", "</string>\n",
        target - len(XML_HEAD) - len(XML_TAIL)) + XML_TAIL).encode("utf-8"),
    "xml-attributes": lambda target: xml_with(repeated(
        "<key>Bulk</key><array>", "<true a='' b='' c='' d='' e='' f='' g='' h=''/>", "</array>\n",
        target - len(xml_with("")))),
}


def _width(n):
    for width in (1, 2, 3, 4, 8):
        if n < 1 << (8 * width):
            return width
    raise ValueError(n)


def _head(kind, n):
    if n < 15:
        return bytes([kind << 4 | n])
    return bytes([kind << 4 | 0xF, 0x12]) + n.to_bytes(4, "big")


def _ascii(text):
    return _head(0x5, len(text)) + text.encode("ascii")


class Bplist:
    """A "bplist00" file built object by object.  Objects are bytes, or
    functions of the reference width for those that hold references; an
    alias is a further table entry for an offset already used."""

    def __init__(self):
        self.objects = []  # bytes, function, or ("alias", index of an object, byte offset in it)

    def add(self, obj):
        self.objects.append(obj)
        return len(self.objects) - 1

    def write(self):
        count = len(self.objects)
        ref_width = _width(count)
        out = bytearray(b"bplist00")
        offsets = []
        for obj in self.objects:
            if isinstance(obj, tuple):
                offsets.append(offsets[obj[1]] + obj[2])
                continue
            offsets.append(len(out))
            out += obj(ref_width) if callable(obj) else obj
        table = len(out)
        offset_width = _width(table)
        for off in offsets:
            out += off.to_bytes(offset_width, "big")
        out += bytes(6) + bytes([offset_width, ref_width])
        out += count.to_bytes(8, "big") + (0).to_bytes(8, "big") + table.to_bytes(8, "big")
        return bytes(out)


def _refs(refs, width):
    return b"".join(r.to_bytes(width, "big") for r in refs)


def _identity(extra_key):
    """Objects 0 to 3: {CFBundleIdentifier: id, `extra_key`: object 4}."""
    b = Bplist()
    b.add(lambda w: _head(0xD, 2) + _refs([1, 3, 2, 4], w))
    b.add(_ascii("CFBundleIdentifier"))
    b.add(_ascii(IDENTIFIER))
    b.add(_ascii(extra_key))
    return b


def bin_objects(n):
    b = _identity("Bulk")
    b.add(lambda w: _head(0xA, n) + _refs(range(5, 5 + n), w))
    for _ in range(n):
        b.add(b"\x09")
    return b.write()


def bin_nested(n):
    # n arrays in chains of CHAIN (the last one shorter); object 4 holds the
    # chains, each array of a chain the next, the last the identifier.
    b = _identity("Deep")
    starts = list(range(0, n, CHAIN))
    b.add(lambda w: _head(0xA, len(starts)) + _refs([5 + s for s in starts], w))
    for i in range(n):
        nxt = 5 + i + 1 if (i + 1) % CHAIN != 0 and i + 1 < n else 2
        b.add(lambda w, nxt=nxt: _head(0xA, 1) + _refs([nxt], w))
    return b.write()


def bin_keys(n):
    # Keys of 18 UTF-16 units, the length of "CFBundleIdentifier", all
    # different, the identifier's own key (ASCII) last.
    b = Bplist()
    b.add(lambda w: _head(0xD, n + 1) + _refs(list(range(3, 3 + n)) + [1], w) + _refs([2] * (n + 1), w))
    b.add(_ascii("CFBundleIdentifier"))
    b.add(_ascii(IDENTIFIER))
    for i in range(n):
        key = "CFBundleIdentifi" + chr(0x4E00 + i // 0x5000) + chr(0x4E00 + i % 0x5000)
        b.add(_head(0x6, len(key)) + key.encode("utf-16-be"))
    return b.write()


def bin_shared(n):
    b = _identity("Bulk")
    b.add(lambda w: _head(0xA, n) + _refs(range(5, 5 + n), w))
    shared = b.add(lambda w: _head(0xA, n) + _refs([2] * n, w))
    for _ in range(n - 1):
        b.add(("alias", shared, 0))
    return b.write()


def bin_overlap(n):
    # "\x6F\x11\x6F\x11" is a UTF-16 string of 0x6F11 units; the run repeats
    # it, so a string starts validly at each of its first n patterns.
    b = _identity("Bulk")
    b.add(lambda w: _head(0xA, n) + _refs(range(5, 5 + n), w))
    run = b.add(b"\x6F\x11\x6F\x11" * (n + 2 * 0x6F11 // 4 + 2))
    for i in range(1, n):
        b.add(("alias", run, 4 * i))
    return b.write()


BIN_SHAPES = {
    "bin-objects": bin_objects,
    "bin-nested": bin_nested,
    "bin-keys": bin_keys,
    "bin-shared": bin_shared,
    "bin-overlap": bin_overlap,
}


def main():
    out = pathlib.Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    # name: (bytes, encoding, size class, hostile, expected answer)
    files = {
        "typical.xml": (plistlib.dumps(TYPICAL, fmt=plistlib.FMT_XML), "xml", "typical", False),
        "typical.bplist": (plistlib.dumps(TYPICAL, fmt=plistlib.FMT_BINARY), "binary", "typical", False),
        "large.xml": (sized(plistlib.FMT_XML, 1 << 20), "xml", "1m", False),
        "large.bplist": (sized(plistlib.FMT_BINARY, 1 << 20), "binary", "1m", False),
        "limit.xml": (sized(plistlib.FMT_XML, LIMIT), "xml", "limit", False),
        "limit.bplist": (sized(plistlib.FMT_BINARY, LIMIT), "binary", "limit", False),
    }
    for size_class, target in (("1m", 1 << 20), ("limit", LIMIT)):
        for name, make in XML_SHAPES.items():
            files[f"{name}-{size_class}"] = (make(target), "xml", size_class, True)
        for name, make in BIN_SHAPES.items():
            files[f"{name}-{size_class}"] = (fit(make, target), "binary", size_class, True)
    rows = ["name\tencoding\tsize\thostile\texpected\n"]
    for name, (data, encoding, size_class, hostile) in files.items():
        path = out / name
        if not path.exists() or path.read_bytes() != data:
            path.write_bytes(data)
        expected = "none" if name.startswith("bin-overlap") else "value"
        rows.append(f"{name}\t{encoding}\t{size_class}\t{'yes' if hostile else 'no'}\t{expected}\n")
    manifest = out / "inputs.tsv"
    if not manifest.exists() or manifest.read_text() != "".join(rows):
        manifest.write_text("".join(rows))


if __name__ == "__main__":
    main()
