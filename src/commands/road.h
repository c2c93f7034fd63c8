// The moves of an update's road as the steps and recover make them: each
// move inside the run's app directory, checked by identity afterwards, and
// the phase recorded only once the move is durable.  The sequences that a
// step and recover both make (the previous build to its backup name, the
// failed build to its leftover name) are written once, here.
#pragma once

#include "commands/facts.h"
#include "fail.h"
#include "journal/journal.h"

// A move's messages: the rename's failure (naming the system's error text),
// and the two of the identity check that follows it.
struct MoveMessages {
  PathMessage rename_failed;
  const char* probe_failed;
  const char* mismatch;
};

// The previous build, found at the staged name, moved to the backup name:
// renamed without replacing anything, checked to be the previous build, stamped,
// and "backup-finalized" recorded.
void move_previous_to_backup(JournalTable& table, const char* journal_path, const Facts& facts,
                             const MoveMessages& messages);

// The failed new build, found at the backup name, set aside under the
// leftover name the same way, and "failed-set-aside" recorded.
void set_failed_build_aside(JournalTable& table, const char* journal_path, const Facts& facts,
                            const MoveMessages& messages);

// After an exchange: each of the two names now holds the build recorded
// under `a_now` and `b_now` (keys of the swap record).  Ends the run with
// `probe_failed` when either cannot be probed and with `mismatch` when the
// inode numbers did not cross as expected.
void verify_exchanged(const Facts& facts, Slot a, const char* a_now, Slot b, const char* b_now,
                      const char* probe_failed, const char* mismatch);

// What to add to the message of a failed exchange: where the volume offers
// no atomic exchange at all (the kernel rejects the flag, or the call does
// not exist), the updater must be told that retrying cannot help.
const char* exchange_failure_note(int err);
