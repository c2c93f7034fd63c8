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
#include "commands/commands.h"
#include "fail.h"
#include "journal/swap_record.h"

namespace {

using Value = std::optional<std::string_view>;

// Shown for a field the journal does not record.  No probe outcome and no
// printed value can read the same: a recorded "-" is escaped.
constexpr const char* kMissing = "-";

constexpr const char* kAbsent = "absent";
constexpr const char* kOther = "other";

// A recorded value as the line shows it: escaped as a field, so that the
// line splits on spaces and every \xNN in it means one byte.
std::string shown(Value value) {
  if (!value) return kMissing;
  if (*value == kMissing) return "\\x2d";
  std::string out;
  append_escaped(out, *value, {.spaces_and_backslashes = true});
  return out;
}

struct Identities {
  Value dev;
  Value previous_ino;
  Value new_ino;
};

// What lies under one recorded name, told by the two recorded identities.
// A failed lstat that leaves no doubt that nothing is there (no such entry,
// or a directory on the way that is not one) is "absent"; any other entry,
// or a name that cannot be examined, is "other".
const char* who_is_at(const char* path, const Identities& ids) {
  if (path == nullptr || *path == '\0') return kMissing;
  DirIdentity id{};
  int err = probe_dir(path, id);
  if (err == 0) {
    if (!ids.dev || !ids.previous_ino || !ids.new_ino) return kMissing;
    if (!same_volume(*ids.dev, id)) return kOther;
    // The order in which recover classifies dest, should a record ever name
    // one directory as both builds.
    if (same_directory(*ids.new_ino, id)) return build::kNew;
    if (same_directory(*ids.previous_ino, id)) return build::kPrevious;
    return kOther;
  }
  if (err == ENOTDIR) {
    // Either an entry that is not a directory, or no entry at all.
    err = lstat_error(path);
    if (err == 0) return kOther;
  }
  return err == ENOENT || err == ENOTDIR ? kAbsent : kOther;
}

struct Found {
  const char* dest;
  const char* staged;
  const char* backup;
  const char* leftover;
};

// Free for a move: nothing there, or a name the journal does not record (a
// step skips the check it cannot make).
bool is_free(const char* found) {
  return std::strcmp(found, kAbsent) == 0 || std::strcmp(found, kMissing) == 0;
}

bool is(const char* found, const char* who) { return std::strcmp(found, who) == 0; }

// The keys each next step requires; status names a step only when the
// journal has them all, so that the step does not fail "incomplete".
constexpr const char* kSwapKeys[] = {key::kDest,        key::kStaged, key::kBundleId, key::kDev,
                                     key::kPreviousIno, key::kNewIno, nullptr};
constexpr const char* kBackupKeys[] = {key::kDest, key::kStaged,      key::kBackup, key::kBundleId,
                                       key::kDev,  key::kPreviousIno, key::kNewIno, nullptr};
constexpr const char* kRollbackKeys[] = {key::kDest,        key::kBackup,   key::kLeftover,
                                         key::kParent,      key::kBundleId, key::kDev,
                                         key::kPreviousIno, key::kNewIno,   nullptr};
constexpr const char* kRecoverKeys[] = {key::kDest,        key::kStaged,   key::kBackup,
                                        key::kParent,      key::kBundleId, key::kDev,
                                        key::kPreviousIno, key::kNewIno,   nullptr};

// A rollback, the one step that needs the leftover name, refuses an empty
// one as it refuses a missing one.
bool has_keys(const JournalTable& table, const char* const* keys) {
  for (; *keys != nullptr; ++keys) {
    const Value value = journal_get(table, *keys);
    if (!value || (std::string_view(*keys) == key::kLeftover && value->empty())) return false;
  }
  return true;
}

// What comes next once a phase is recorded and the builds lie where
// kBuildsAt puts them, and the names that a later move of the road needs
// free (the next step refuses an entry there before it starts).
struct AtRest {
  const char* phase;
  const char* next;
  const char* const* next_needs;  // the keys `next` requires; null: none
  const char* without_keys;       // what to run when a key of those is missing
  bool backup_needed_free;
  bool leftover_needed_free;
};

constexpr AtRest kAtRest[] = {
    {.phase = phase::kPrepared,
     .next = "swap",
     .next_needs = kSwapKeys,
     .without_keys = "recover",
     .backup_needed_free = true,
     .leftover_needed_free = true},
    {.phase = phase::kSwapped,
     .next = "backup",
     .next_needs = kBackupKeys,
     .without_keys = "recover",
     .backup_needed_free = true,
     .leftover_needed_free = true},
    // Without a leftover name a rollback cannot set the failed build aside
    // and refuses; closing the update is the one way on.
    {.phase = phase::kBackupFinalized,
     .next = "commit-or-rollback",
     .next_needs = kRollbackKeys,
     .without_keys = "commit",
     .backup_needed_free = false,
     .leftover_needed_free = true},
    // The rollback's set-aside is owed: only recover completes it.
    {.phase = phase::kRolledBack,
     .next = "recover",
     .next_needs = nullptr,
     .without_keys = nullptr,
     .backup_needed_free = false,
     .leftover_needed_free = true},
    {.phase = phase::kFailedSetAside,
     .next = "abandon",
     .next_needs = nullptr,
     .without_keys = nullptr,
     .backup_needed_free = false,
     .leftover_needed_free = false},
};

bool holds(const char* expected, const char* found) {
  return expected == nullptr || std::strcmp(expected, found) == 0;
}

// What recover would make of the disk.  Where it would succeed, "recover".
// Where it would refuse because a name holds an entry that is not this
// update's while the builds are still both there, "blocked": moving the
// entry away lets recover finish.  Where the previous build is installed and
// the new one is under none of the names (the download, or the failed build
// after a rollback, was moved away), nothing can be finished: "abandon"
// closes the update with the previous build in place.  Anything else (a
// build lost, a foreign dest) recover refuses with its reason, for a person
// to look at.
const char* after_recover(const Found& found) {
  if (is(found.dest, build::kNew)) {
    if (is(found.backup, kAbsent) || is(found.backup, build::kPrevious)) return "recover";
    return is(found.staged, build::kPrevious) && !is(found.backup, kMissing) ? "blocked"
                                                                             : "recover";
  }
  if (!is(found.dest, build::kPrevious) || is(found.staged, kMissing) ||
      is(found.backup, kMissing)) {
    return "recover";
  }
  const bool new_found = is(found.staged, build::kNew) || is(found.backup, build::kNew) ||
                         is(found.leftover, build::kNew);
  if (!new_found) return "abandon";
  if (!is_free(found.leftover)) return is(found.leftover, build::kNew) ? "recover" : "blocked";
  if (!is(found.backup, kAbsent)) return is(found.backup, build::kNew) ? "recover" : "blocked";
  return "recover";
}

// The step the updater runs now: never one that would refuse.  Anything this
// cannot account for (a step pending, a phase that does not match the disk,
// a journal missing a key) is recover's to examine: it finishes what can be
// finished and refuses, with a reason, what cannot.
const char* next_step(const JournalTable& table, Value phase_value, Value pending_value,
                      const Found& found) {
  if (phase_value && (*phase_value == phase::kCommitted || *phase_value == phase::kAbandoned)) {
    return "none";
  }
  const char* recover = has_keys(table, kRecoverKeys) ? after_recover(found) : "recover";
  if (!phase_value || !pending_value || !pending_value->empty()) return recover;
  for (const AtRest& rest : kAtRest) {
    if (*phase_value != rest.phase) continue;
    const BuildsAt& at = *builds_at(rest.phase);
    const bool agrees = holds(at.dest, found.dest) && holds(at.staged, found.staged) &&
                        holds(at.backup, found.backup) && holds(at.leftover, found.leftover);
    if (!agrees) return recover;
    if ((rest.backup_needed_free && !is_free(found.backup)) ||
        (rest.leftover_needed_free && !is_free(found.leftover))) {
      return "blocked";
    }
    if (rest.next_needs != nullptr && !has_keys(table, rest.next_needs)) return rest.without_keys;
    if (rest.next == std::string_view("recover")) return recover;
    return rest.next;
  }
  return recover;
}

}  // namespace

void cmd_status(const char* journal_path) {
  static JournalTable table;
  journal_read(table, journal_path);

  const Value phase_value = journal_get(table, key::kPhase);
  const Value pending_value = journal_get(table, key::kPending);
  const Identities ids{journal_get(table, key::kDev), journal_get(table, key::kPreviousIno),
                       journal_get(table, key::kNewIno)};
  const Found found{who_is_at(journal_text(table, key::kDest), ids),
                    who_is_at(journal_text(table, key::kStaged), ids),
                    who_is_at(journal_text(table, key::kBackup), ids),
                    who_is_at(journal_text(table, key::kLeftover), ids)};
  // The versions last, as fields of their own: the prepare line that also
  // shows them cannot be split where a version holds a space.
  print_status(
      "status: phase=%s pending=%s dest=%s staged=%s backup=%s leftover=%s next=%s old=%s new=%s",
      shown(phase_value).c_str(), shown(pending_value).c_str(), found.dest, found.staged,
      found.backup, found.leftover, next_step(table, phase_value, pending_value, found),
      shown(journal_get(table, key::kOldVersion)).c_str(),
      shown(journal_get(table, key::kNewVersion)).c_str());
}
