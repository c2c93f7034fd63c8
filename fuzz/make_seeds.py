#!/usr/bin/env python3
"""Writes the hostile seeds of the info_plist_fuzz target.

    python3 fuzz/make_seeds.py

The Info.plist fixtures under tests/fixtures are the target's main seeds;
these add, at 64 KB, the shapes of bench/make_inputs.py that most exercise
the walk over the objects (sharing, overlap, nesting, keys), so that the
fuzzer mutates inputs large enough for a reader that is not linear to be
slow on them.  The outputs are committed; the output is deterministic.
"""
import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "bench"))
import make_inputs  # noqa: E402

SIZE = 64 * 1024
SHAPES = ["xml-nested", "bin-nested", "bin-keys", "bin-shared", "bin-overlap"]


def main():
    out = HERE / "seeds" / "info_plist"
    out.mkdir(parents=True, exist_ok=True)
    for name in SHAPES:
        if name in make_inputs.XML_SHAPES:
            data = make_inputs.XML_SHAPES[name](SIZE)
        else:
            data = make_inputs.fit(make_inputs.BIN_SHAPES[name], SIZE)
        (out / name).write_bytes(data)


if __name__ == "__main__":
    main()
