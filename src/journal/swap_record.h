// The swap record kept in the journal: its keys, phases and pending markers,
// and the steps that record a phase.
#pragma once

#include "journal/journal.h"

namespace key {
inline constexpr const char* kSchema = "schema";
inline constexpr const char* kPhase = "phase";
inline constexpr const char* kPending = "pending";
inline constexpr const char* kDest = "dest";
inline constexpr const char* kStaged = "staged";
inline constexpr const char* kBackup = "backup";
inline constexpr const char* kLeftover = "leftover";
inline constexpr const char* kParent = "parent";
inline constexpr const char* kDev = "dev";
// The inode numbers of the two builds, under the keys of where prepare found
// them: the previous build at dest, the new one at staged.  After an
// exchange each lies under the other name, so the code names them by build.
inline constexpr const char* kPreviousIno = "destIno";
inline constexpr const char* kNewIno = "stagedIno";
inline constexpr const char* kBundleId = "bundleId";
inline constexpr const char* kOldVersion = "oldVersion";
inline constexpr const char* kNewVersion = "newVersion";
inline constexpr const char* kCreatedAt = "createdAt";
// After the fifteen keys above, where the file system records them: the
// birth times of the two builds, again under the keys of where prepare found
// them.  They tell a build from a directory made the same way on another
// volume, whose inode number can be the same; an older journal lacks them.
inline constexpr const char* kPreviousBirth = "destBirth";
inline constexpr const char* kNewBirth = "stagedBirth";
}  // namespace key

namespace phase {
inline constexpr const char* kPrepared = "prepared";
inline constexpr const char* kSwapped = "swapped";
inline constexpr const char* kBackupFinalized = "backup-finalized";
inline constexpr const char* kRolledBack = "rolled-back";
inline constexpr const char* kFailedSetAside = "failed-set-aside";
inline constexpr const char* kCommitted = "committed";
inline constexpr const char* kAbandoned = "abandoned";
}  // namespace phase

// The two builds, as a name is said to hold one.
namespace build {
inline constexpr const char* kPrevious = "previous";
inline constexpr const char* kNew = "new";
}  // namespace build

// Where each build lies once a phase is recorded and no step is pending.  A
// null name is expected to hold neither build: whatever lies there is not
// compared, since a stale entry at a name the road no longer needs is no
// reason to stop an update.  Closed phases have no row: once committed or
// abandoned, the builds are the updater's to keep or delete.
struct BuildsAt {
  const char* phase;
  const char* dest;
  const char* staged;
  const char* backup;
  const char* leftover;
};
inline constexpr BuildsAt kBuildsAt[] = {
    {.phase = phase::kPrepared,
     .dest = build::kPrevious,
     .staged = build::kNew,
     .backup = nullptr,
     .leftover = nullptr},
    {.phase = phase::kSwapped,
     .dest = build::kNew,
     .staged = build::kPrevious,
     .backup = nullptr,
     .leftover = nullptr},
    {.phase = phase::kBackupFinalized,
     .dest = build::kNew,
     .staged = nullptr,
     .backup = build::kPrevious,
     .leftover = nullptr},
    {.phase = phase::kRolledBack,
     .dest = build::kPrevious,
     .staged = nullptr,
     .backup = build::kNew,
     .leftover = nullptr},
    {.phase = phase::kFailedSetAside,
     .dest = build::kPrevious,
     .staged = nullptr,
     .backup = nullptr,
     .leftover = build::kNew},
};

// The row of kBuildsAt for `phase_name`, or null when it has none.
const BuildsAt* builds_at(std::string_view phase_name);

namespace pending {
inline constexpr const char* kSwap = "swap";
inline constexpr const char* kBackup = "backup";
inline constexpr const char* kRollback = "rollback";
inline constexpr const char* kSetAside = "set-aside";
}  // namespace pending

// phase := `phase_name`, pending := empty, then the whole journal is written.
void record_phase(JournalTable& table, const char* journal_path, const char* phase_name);

// The counterpart that opens a risky step: pending := `step`, the journal is
// written, then the step hold for `step` (hold/hold.h).  The caller's risky
// step follows directly.
void mark_pending(JournalTable& table, const char* journal_path, const char* step);

// The value of a key that the decision has already found present (it
// refuses a journal without the keys a step needs; commands/decision.cpp);
// the numbers among them are read back by recorded_signed/recorded_unsigned.
const char* required_value(const JournalTable& table, const char* key);

// The value of a key that a step may use but does not require: null when the
// key is absent or its value is empty, so the check that needs it is skipped.
const char* optional_value(const JournalTable& table, const char* key);
