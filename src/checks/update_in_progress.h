// Whether a journal already at the path leaves prepare free to start afresh.
#pragma once

#include <optional>

#include "fail.h"
#include "journal/journal.h"

// None when a fresh prepare may replace `table`, the journal read at
// `journal_path`: a closed one (committed or abandoned), or an open one in
// which nothing has moved yet: phase "prepared", nothing pending (the key
// present and empty), and the previous build still at the recorded dest, on
// the recorded volume by its recorded inode number.  The download need not
// be at the staged name any more: an updater may have replaced a failed
// download before preparing again, and the program never moves it while
// the phase is "prepared".  Anything else records builds that have moved,
// or may have, and a fresh record would call whatever lies at dest now the
// previous build, and whatever lies at the staged name the download:
// "refusing prepare: journal %s records an update in progress (phase %s);
// finish or abandon it first", or "journal %s is incomplete" when the keys
// that tell it (phase; for "prepared" also pending, dest, dev, destIno) are
// missing.  Looks at dest and nothing else on disk.
std::optional<Refusal> update_in_progress(const JournalTable& table, const char* journal_path);
