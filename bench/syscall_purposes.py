"""The system calls of one run of a step, by what they are for.

    python3 bench/syscall_purposes.py TRACE

TRACE is the output of `strace -f -s 4096 -o TRACE PROGRAM STEP JOURNAL ...`
(whole strings, so that paths can be told apart).  Each call is counted
under one purpose:

  start-up   loading and starting the program, setting up the heap and the
             signal disposition, and exiting;
  lock       the journal's lock file;
  journal    reading and writing the journal: its file, its temporary file,
             the sync of its directory, and the owner check (geteuid);
  output     the status line;
  step       everything else: resolving, probing, reading Info.plist files,
             moving, syncing and stamping bundles.

Prints one line: each purpose and its count, and the total.
"""
import os
import re
import sys

CALL = re.compile(r'^\d+\s+(\w+)\((.*)\)\s+=\s+(-?\w+)')
RUNTIME = {"brk", "mmap", "munmap", "mprotect", "getrandom", "rt_sigaction", "exit_group"}
FD_CALLS = {"read", "write", "close", "fsync", "fdatasync", "fstat", "newfstatat", "fcntl", "flock",
            "fchmod", "utimensat", "pread64"}


def main(path):
    counts = {p: 0 for p in ("start-up", "lock", "journal", "output", "step")}
    fds = {}
    journal = None
    started = False
    for line in open(path):
        m = CALL.match(line)
        if not m:
            continue
        name, args, result = m.groups()
        strings = re.findall(r'"((?:[^"\\]|\\.)*)"', args)
        if name == "execve":
            argv = re.search(r'\[(.*?)\]', args)
            words = re.findall(r'"((?:[^"\\]|\\.)*)"', argv.group(1)) if argv else []
            journal = words[2] if len(words) > 2 else None
        if not started:
            counts["start-up"] += 1
            # The C library has started once the loader unmaps its cache.
            started = name == "munmap"
            continue
        if name in RUNTIME:
            counts["start-up"] += 1
            continue
        first = args.split(",")[0].strip()
        fd = int(first) if name in FD_CALLS and first.isdigit() else None
        target = fds.get(fd, "") if fd is not None else (strings[0] if strings else "")
        if name == "write" and fd == 1:
            purpose = "output"
        elif journal and target == journal + ".lock":
            purpose = "lock"
        elif name == "geteuid" or (journal and name != "readlink" and
                                   target in (journal, journal + ".tmp", os.path.dirname(journal))):
            purpose = "journal"
        else:
            purpose = "step"
        if name == "openat" and result.isdigit():
            fds[int(result)] = strings[0] if strings else ""
        counts[purpose] += 1
    print(" ".join(f"{p}={n}" for p, n in counts.items()), f"total={sum(counts.values())}")


if __name__ == "__main__":
    main(sys.argv[1])
