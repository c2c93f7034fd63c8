// A journal must not lie inside a bundle it records: it would move with it.
#pragma once

#include <optional>

#include "fail.h"

// None when the journal's directory, resolved, lies inside none of the
// bundles at `dest`, `staged` and `backup` (any of them may be null or name
// nothing): neither that directory nor any above it is one of them, compared
// by identity, so that no spelling of the paths (links, "..", letter case on
// a volume that ignores it) hides it.  A journal kept in a bundle moves with
// it at the exchange: a run stopped right after it would find no journal, or
// the other build's copy.  Otherwise "refusing journal %s: it lies inside
// the bundle at %s" (the journal path, the bundle path as given).  A journal
// whose directory cannot be resolved is left to the journal's own open,
// which reports it.  Changes nothing.
std::optional<Refusal> journal_inside_bundle(const char* journal_path, const char* dest,
                                             const char* staged, const char* backup);
