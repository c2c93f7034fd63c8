#!/usr/bin/env python3
"""The benchmark's results against its goals.

usage: goals_summary.py RESULT_FILE...

Reads the RESULT lines of the given files (the log of scripts/bench and its
commands.txt) and prints one line per measured goal, "met" or "MISSED".
"""
import shlex
import sys


def fields(line):
    """The key=value fields of a RESULT line."""
    return dict(kv.split("=", 1) for kv in shlex.split(line[7:]) if "=" in kv)


def main():
    lines = [l for path in sys.argv[1:] for l in open(path) if l.startswith("RESULT ")]
    for l in lines:
        f = fields(l)
        if "plist" in f:
            if f["ratio"] == "-":
                print(f"  reader {f['plist']:22} libplist {f['libplist_us']}  met: faster than libplist")
                continue
            r = float(f["ratio"])
            # A ratio printed as 0.0000 (an input refused at once) is faster than any factor shown.
            faster = f"{1 / r:.1f}x faster" if r > 0 else "refused at once"
            print(f"  reader {f['plist']:22} ours/libplist {r:.3f}  ({faster})  {'met' if r < 1 else 'MISSED'}: faster than libplist")
    for l in lines:
        f = fields(l)
        if "hostile" in f:
            r = float(f["per_byte_ratio"])
            print(f"  reader {f['hostile']:22} {r:.2f}x {f['typical']} per byte  {'met' if r <= 3 else 'MISSED'}: within 3x a typical file")
    # Goals: each whole road within 1.05 times its floor, on ext4 (on the
    # disk, and in memory where fsync is fast) and on tmpfs; prepare within
    # 1.10 everywhere; each step's system calls within 1.15 times its
    # floor's.
    road_goal = {"disk": 1.05, "ext4-ram": 1.05, "tmpfs": 1.05}
    for l in lines:
        f = fields(l)
        if "road" in f and "paired_ratio" in f and f["program"] == "bundle-pivot":
            r, pr = float(f["ratio"]), float(f["paired_ratio"])
            goal = road_goal[f["fs"]]
            verdict = "met" if max(r, pr) <= goal else "MISSED"
            print(f"  road {f['road']:8} on {f['fs']:8} {f['ms']:>7} ms / floor {f['floor_ms']:>7} ms = {r:.2f} (paired {pr:.2f})  {verdict}: within {goal:.2f}x the floor")
    for l in lines:
        f = fields(l)
        if "road" in f and "paired_ratio" in f and f["program"] == "baseline":
            print(f"  baseline: road {f['road']:8} on {f['fs']:8} {f['ms']:>7} ms / floor {f['floor_ms']:>7} ms = {float(f['ratio']):.2f} (paired {float(f['paired_ratio']):.2f})")
    for l in lines:
        f = fields(l)
        if f.get("step") == "prepare" and f["program"] == "bundle-pivot":
            r = float(f["ratio"])
            where = f"prepare ({f['road']} road)"
            print(f"  {where:23} on {f['fs']:8} {f['ms']:>7} ms / floor {f['floor_ms']:>7} ms = {r:.2f}  {'met' if r <= 1.10 else 'MISSED'}: within 1.10x the floor")
    for l in lines:
        f = fields(l)
        if "calls" in f and f["calls"] != "version":
            r = float(f["ratio"])
            print(f"  system calls of {f['calls']:9} {f['bundle_pivot']:>4} / floor {f['floor']:>4} = {r:.2f}  {'met' if r <= 1.15 else 'MISSED'}: within 1.15x the floor's")
    worst = None
    for l in lines:
        f = fields(l)
        if "command" in f and f["command"].startswith("bundle-pivot"):
            worst = max(worst or 0, int(f["peak_kib"]))
    if worst is not None:
        print(f"  peak RSS, largest command: {worst} KiB  {'met' if worst <= 4096 else 'MISSED'}: no command above 4 MiB")


if __name__ == "__main__":
    main()
