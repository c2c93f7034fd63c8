#!/usr/bin/env python3
"""Tables of the reader benchmark (bench/plist_bench.cpp).

usage: plist_summary.py PLIST_JSON INPUT_DIR PLIST_ERR

PLIST_JSON is Google Benchmark's JSON output (median aggregates), INPUT_DIR
holds the inputs and inputs.tsv, PLIST_ERR the benchmark's standard error
with its TRIAL lines.  Prints, per input, our time and the library's, and,
per encoding and size, each hostile input's cost per byte against the
typical file of that size; then RESULT lines for the summary of scripts/bench.
"""
import json
import os
import sys


def main():
    report, inputs, err = sys.argv[1:4]
    med = {}
    for b in json.load(open(report))["benchmarks"]:
        if b.get("aggregate_name") == "median":
            scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3}[b["time_unit"]]
            med[b["run_name"]] = (b["real_time"] * scale, b["cpu_time"] * scale)
    trials = {}
    for line in open(err):
        if line.startswith("TRIAL "):
            name, *rest = line.split()[1:]
            trials[name] = rest
    rows = [line.rstrip("\n").split("\t") for line in open(os.path.join(inputs, "inputs.tsv"))][1:]

    def library(name, ours_us):
        """(text for the table, ratio ours/library or None, RESULT value)."""
        if f"libplist/{name}" in med:
            lib = med[f"libplist/{name}"][1]
            return f"{lib:12.1f}", ours_us / lib, f"{lib:.2f}"
        outcome = trials.get(name, ["?"])
        if outcome[0] == "ok":  # timed once only: too slow to repeat
            lib = float(outcome[1]) * 1e6
            return f"{lib:12.1f}*", ours_us / lib, f"{lib:.2f}"
        if outcome[0] == "crashed":
            return f"{'crashed':>12}", None, f"crashed(signal-{outcome[1]})"
        return f"{'>' + outcome[1] + ' s':>12}", None, f"over-{outcome[1]}-s"

    print(f"{'input':22} {'bytes':>9} {'ours us':>10} {'ns/byte':>8} {'libplist us':>13} {'ours/libplist':>14}")
    results = []
    for name, encoding, size_class, hostile, expected in rows:
        size = os.path.getsize(os.path.join(inputs, name))
        ours = med[f"ours/{name}"][1]
        text, ratio, value = library(name, ours)
        print(f"{name:22} {size:9d} {ours:10.1f} {ours * 1e3 / size:8.2f} {text:>13} "
              f"{(f'{ratio:.3f}' if ratio is not None else '-'):>14}")
        results.append(f"RESULT plist={name} ours_us={ours:.2f} libplist_us={value} "
                       f"ratio={f'{ratio:.4f}' if ratio is not None else '-'}")
    print("(median of the repetitions, CPU time; * the library's one trial run, too slow to repeat;")
    print(" crashed: the library's trial run died; > N s: it gave no answer in N seconds)")

    print()
    print("Cost per byte of each hostile input against the typical file of its encoding and size:")
    for encoding in ("xml", "binary"):
        for size_class in ("1m", "limit"):
            typical = [r for r in rows if r[1] == encoding and r[2] == size_class and r[3] == "no"]
            if not typical:
                continue
            base_name = typical[0][0]
            base = med[f"ours/{base_name}"][1] / os.path.getsize(os.path.join(inputs, base_name))
            print(f"  {encoding} {size_class}: typical {base_name} {base * 1e3:.2f} ns/byte")
            for name, enc, cls, hostile, _ in rows:
                if enc != encoding or cls != size_class or hostile != "yes":
                    continue
                per_byte = med[f"ours/{name}"][1] / os.path.getsize(os.path.join(inputs, name))
                print(f"    {name:22} {per_byte * 1e3:6.2f} ns/byte  {per_byte / base:5.2f} x typical")
                results.append(f"RESULT hostile={name} typical={base_name} per_byte_ratio={per_byte / base:.3f}")
    print()
    for line in results:
        print(line)


if __name__ == "__main__":
    main()
