// Checks shared by the commands that move bundles.
#pragma once

#include "checks/dir_identity.h"

// Probes `path` as a directory; on any failure ends the run with
// `message_fmt` (one %s, the path) and no system error text, since a
// missing path and a non-directory mean the same to these commands.
DirIdentity probe_or_fail(const char* path, const char* message_fmt);
