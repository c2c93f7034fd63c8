#!/usr/bin/env python3
"""Writes the hostile seeds of the info_plist_fuzz target.

    python3 fuzz/make_seeds.py

The Info.plist fixtures under tests/fixtures are the target's main seeds;
these add, at 64 KB, the shapes of bench/make_inputs.py that most exercise
the walk over the objects (sharing, overlap, nesting, keys), and shapes of
old-style text (TEXT_SHAPES), so that the fuzzer mutates inputs large
enough for a reader that is not linear to be slow on them.  The outputs are committed; the output is deterministic.
"""
import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "bench"))
import make_inputs  # noqa: E402

SIZE = 64 * 1024
SHAPES = ["xml-nested", "bin-nested", "bin-keys", "bin-shared", "bin-overlap"]
TAIL = "CFBundleIdentifier = com.example.app;\n"


def fill(size, head, unit, tail):
    """head + unit * n + tail, as long as fits in `size`."""
    return head + unit * ((size - len(head) - len(tail)) // len(unit)) + tail


# Old-style text, which is read unit by unit after a conversion: chains of
# arrays as deep as the limit of 512 allows (the top dictionary and the
# array holding the chains count), one after another; quoted strings full
# of escapes; comments; quotes never closed, which send the reader back to
# just after them; and the chains again in UTF-16.
DEEP = "(" * 510 + "x" + ")" * 510
TEXT_SHAPES = {
    "text-nested": lambda size: fill(size, "{ Deep = (", DEEP + ",", DEEP + ");\n" + TAIL + "}\n"),
    "text-escapes": lambda size: fill(size, "{ S = (", r'"\U00e9\101\n\"\\ x", ', r'"x"); ' + TAIL + "}\n"),
    "text-comments": lambda size: fill(size, "", "/* a */ // b\n", TAIL),
    "text-unclosed": lambda size: fill(size, "{ A = (\" ); B = (' ); C = (", "x, ", "x); " + TAIL + "}\n"),
}


def main():
    out = HERE / "seeds" / "info_plist"
    out.mkdir(parents=True, exist_ok=True)
    for name in SHAPES:
        if name in make_inputs.XML_SHAPES:
            data = make_inputs.XML_SHAPES[name](SIZE)
        else:
            data = make_inputs.fit(make_inputs.BIN_SHAPES[name], SIZE)
        (out / name).write_bytes(data)
    for name, shape in TEXT_SHAPES.items():
        (out / name).write_bytes(shape(SIZE).encode("utf-8"))
    utf16 = TEXT_SHAPES["text-nested"](SIZE // 2 - 1)
    (out / "text-nested-utf16").write_bytes(b"\xff\xfe" + utf16.encode("utf-16-le"))


if __name__ == "__main__":
    main()
