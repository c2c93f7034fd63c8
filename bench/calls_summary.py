#!/usr/bin/env python3
"""System calls of each step of bundle-pivot against its floor's.

usage: calls_summary.py COMMANDS_TXT

COMMANDS_TXT holds the RESULT command=... lines of scripts/bench, each with
the step's total calls and its calls by purpose (bench/syscall_purposes.py).
Prints, per step, both totals, their ratio and the purposes of each, then
RESULT lines for the summary of scripts/bench.
"""
import shlex
import sys


def main():
    calls = {}
    for line in open(sys.argv[1]):
        if not line.startswith("RESULT command="):
            continue
        f = dict(kv.split("=", 1) for kv in shlex.split(line[7:]) if "=" in kv)
        calls[f["command"]] = int(f["syscalls"])
    purposes = {}
    for line in open(sys.argv[1]):
        if line.startswith("RESULT command="):
            f = dict(kv.split("=", 1) for kv in shlex.split(line[7:]) if "=" in kv)
            purposes[f["command"]] = " ".join(f"{k}={v}" for k, v in f.items()
                                              if k in ("start-up", "lock", "journal", "output", "step"))
    for step in ["version", "prepare", "swap", "backup", "commit", "rollback"]:
        a, b = calls[f"bundle-pivot {step}"], calls[f"floor {step}"]
        print(f"  {step:10} {a:5d} / {b:5d} = {a / b:.2f}")
        print(f"             bundle-pivot: {purposes[f'bundle-pivot {step}']}")
        print(f"             floor:        {purposes[f'floor {step}']}")
        print(f"RESULT calls={step} bundle_pivot={a} floor={b} ratio={a / b:.2f}")


if __name__ == "__main__":
    main()
