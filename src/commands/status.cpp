// `status`: where an update stands and what the updater runs next.  It reads
// the journal as every command does, looks at the four recorded names and
// changes nothing: no journal write, no hold, no move.  An updater that lost
// track (it was restarted, or a step's outcome was not seen) asks this
// instead of guessing from the journal's text.

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "checks/dir_identity.h"
#include "cli/fail.h"
#include "commands/commands.h"
#include "journal/swap_record.h"

namespace {

using Value = std::optional<std::string_view>;

// Shown for a field the journal does not record.  No probe outcome and no
// printed value can read the same: a recorded "-" is escaped.
constexpr const char* kMissing = "-";

constexpr const char* kPrevious = "previous";
constexpr const char* kNew = "new";
constexpr const char* kAbsent = "absent";
constexpr const char* kOther = "other";

// A recorded value as the line shows it.  Control characters are escaped by
// the status-line printer; a space and a backslash are escaped here too, so
// that the line splits on spaces and every \xNN in it means one byte.
std::string shown(Value value) {
  if (!value) return kMissing;
  if (*value == kMissing) return "\\x2d";
  std::string out;
  for (char c : *value) {
    if (c == ' ') {
      out += "\\x20";
    } else if (c == '\\') {
      out += "\\x5c";
    } else {
      out += c;
    }
  }
  return out;
}

struct Identities {
  Value dev;
  Value dest_ino;    // the previous build
  Value staged_ino;  // the new build
};

// What lies under one recorded name, told by the two recorded identities.
// A failed lstat that leaves no doubt that nothing is there (no such entry,
// or a directory on the way that is not one) is "absent"; any other entry,
// or a name that cannot be examined, is "other".
const char* who_is_at(Value path, const Identities& ids) {
  if (!path || path->empty()) return kMissing;
  DirIdentity id{};
  int err = probe_dir(path->data(), id);
  if (err == 0) {
    if (!ids.dev || !ids.dest_ino || !ids.staged_ino) return kMissing;
    if (!same_volume(*ids.dev, id)) return kOther;
    // The order in which recover classifies dest, should a record ever name
    // one directory as both builds.
    if (same_directory(*ids.staged_ino, id)) return kNew;
    if (same_directory(*ids.dest_ino, id)) return kPrevious;
    return kOther;
  }
  if (err == ENOTDIR) {
    // Either an entry that is not a directory, or no entry at all.
    err = lstat_error(path->data());
    if (err == 0) return kOther;
  }
  return err == ENOENT || err == ENOTDIR ? kAbsent : kOther;
}

// Where each build lies once a step has completed, and what comes next.  A
// null name expects nothing in particular and is not compared: a stale entry
// there is no reason to stop the update (the step that needs the name
// refuses it).
struct AtRest {
  const char* phase;
  const char* dest;
  const char* staged;
  const char* backup;
  const char* leftover;
  const char* next;
};

constexpr AtRest kAtRest[] = {
    {phase::kPrepared, kPrevious, kNew, nullptr, nullptr, "swap"},
    {phase::kSwapped, kNew, kPrevious, nullptr, nullptr, "backup"},
    {phase::kBackupFinalized, kNew, nullptr, kPrevious, nullptr, "commit-or-rollback"},
    // The rollback's set-aside is owed: only recover completes it.
    {phase::kRolledBack, kPrevious, nullptr, kNew, nullptr, "recover"},
    {phase::kFailedSetAside, kPrevious, nullptr, nullptr, kNew, "abandon"},
};

bool holds(const char* expected, const char* found) {
  return expected == nullptr || std::strcmp(expected, found) == 0;
}

struct Found {
  const char* dest;
  const char* staged;
  const char* backup;
  const char* leftover;
};

// The step the updater runs now.  Anything this cannot account for (a step
// pending, a phase that does not match the disk, a journal missing a key)
// is recover's to examine: it finishes what can be finished and refuses,
// with a reason, what cannot.
const char* next_step(Value phase_value, Value pending_value, bool complete, const Found& found) {
  if (phase_value && (*phase_value == phase::kCommitted || *phase_value == phase::kAbandoned)) {
    return "none";
  }
  if (!complete || !phase_value || !pending_value || !pending_value->empty()) return "recover";
  for (const AtRest& rest : kAtRest) {
    if (*phase_value != rest.phase) continue;
    const bool agrees = holds(rest.dest, found.dest) && holds(rest.staged, found.staged) &&
                        holds(rest.backup, found.backup) && holds(rest.leftover, found.leftover);
    return agrees ? rest.next : "recover";
  }
  return "recover";
}

}  // namespace

void cmd_status(const char* journal_path) {
  static JournalTable table;
  journal_read(table, journal_path);

  const Value phase_value = journal_get(table, key::kPhase);
  const Value pending_value = journal_get(table, key::kPending);
  const Value dest = journal_get(table, key::kDest);
  const Value staged = journal_get(table, key::kStaged);
  const Value backup = journal_get(table, key::kBackup);
  const Value leftover = journal_get(table, key::kLeftover);
  const Identities ids{journal_get(table, key::kDev), journal_get(table, key::kDestIno),
                       journal_get(table, key::kStagedIno)};
  const bool complete = phase_value && pending_value && dest && staged && backup && leftover &&
                        ids.dev && ids.dest_ino && ids.staged_ino;

  const Found found{who_is_at(dest, ids), who_is_at(staged, ids), who_is_at(backup, ids),
                    who_is_at(leftover, ids)};
  print_status("status: phase=%s pending=%s dest=%s staged=%s backup=%s leftover=%s next=%s",
               shown(phase_value).c_str(), shown(pending_value).c_str(), found.dest, found.staged,
               found.backup, found.leftover,
               next_step(phase_value, pending_value, complete, found));
}
