#!/usr/bin/env python3
"""Start-up times of `version`: the binary as linked, the same code with the
shared C++ runtime, and the floor program.

usage: startup_summary.py RESULTS_DIR STATIC_CMD SHARED_CMD FLOOR_CMD

RESULTS_DIR holds hyperfine's JSON exports startup.*.json (rounds run in
rotated order); the three commands are given as hyperfine ran them.  Prints
each one's median over all rounds against the floor's, then RESULT lines for
the summary of scripts/bench.
"""
import glob
import json
import statistics
import sys


def main():
    times = {}
    for path in glob.glob(sys.argv[1] + "/startup.*.json"):
        for r in json.load(open(path))["results"]:
            times.setdefault(r["command"], []).extend(r["times"])
    cmds = sys.argv[2:]
    base = statistics.median(times[cmds[2]])
    for cmd, label in zip(cmds, ["bundle-pivot (static C++ runtime)", "bundle-pivot (shared C++ runtime)", "floor (C)"]):
        m = statistics.median(times[cmd])
        print(f"  {label:36} median {m * 1e3:6.2f} ms  ({m / base:.2f}x the floor, {len(times[cmd])} runs)")
        print(f"RESULT startup={label.split()[0]}{'-shared' if 'shared' in label else ''} ms={m * 1e3:.2f} ratio={m / base:.2f}")


if __name__ == "__main__":
    main()
