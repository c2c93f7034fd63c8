// Checks shared by the commands that move bundles.
#pragma once

#include "checks/dir_identity.h"

// Probes `path` as a directory; on any failure ends the run with
// `message_fmt` (one %s, the path) and no system error text, since a
// missing path and a non-directory mean the same to these commands.
DirIdentity probe_or_fail(const char* path, const char* message_fmt);

// After an exchange of `a` and `b`: probes `a`, then `b`, and requires that
// `a` now holds the directory recorded as `a_ino` and `b` the one recorded
// as `b_ino`.  Ends the run with `probe_failed` when either probe fails and
// with `mismatch` when the inode numbers did not cross as expected.
void verify_exchanged(const char* a, const char* a_ino, const char* b, const char* b_ino,
                      const char* probe_failed, const char* mismatch);
