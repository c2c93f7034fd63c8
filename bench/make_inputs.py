#!/usr/bin/env python3
"""Writes the Info.plist inputs of the benchmarks into a directory.

    python3 bench/make_inputs.py OUTDIR

- typical.xml, typical.bplist: the Info.plist of an ordinary application, a
  few kilobytes, keys in the sorted order that build tools write.
- large.xml, large.bplist: a big one, about 1 MB in each encoding: hundreds
  of document types and exported type declarations (dicts of arrays of
  dicts), localized names with non-ASCII text, and the identity keys last,
  so that a reader has to go through the whole document to reach them.

Both encodings of a size hold the same kind of content; the binary one gets
more document types because it stores the same data in fewer bytes.  The
output is deterministic.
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


def sized(fmt, target):
    """The large document in `fmt`, with as many types as make it about `target` bytes."""

    def size(n):
        return len(plistlib.dumps(large(n), fmt=fmt, sort_keys=False))

    # The size grows almost linearly with the number of types: estimate from
    # two points, then step to the first count that reaches the target.
    base, per = size(0), (size(200) - size(0)) / 200
    n = max(1, int((target - base) / per))
    while n > 1 and size(n) >= target:
        n -= 1
    while size(n) < target:
        n += 1
    return plistlib.dumps(large(n), fmt=fmt, sort_keys=False)


def main():
    out = pathlib.Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    files = {
        "typical.xml": plistlib.dumps(TYPICAL, fmt=plistlib.FMT_XML),
        "typical.bplist": plistlib.dumps(TYPICAL, fmt=plistlib.FMT_BINARY),
        "large.xml": sized(plistlib.FMT_XML, 1 << 20),
        "large.bplist": sized(plistlib.FMT_BINARY, 1 << 20),
    }
    for name, data in files.items():
        path = out / name
        if not path.exists() or path.read_bytes() != data:
            path.write_bytes(data)


if __name__ == "__main__":
    main()
