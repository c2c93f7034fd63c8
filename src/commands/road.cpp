#include "commands/road.h"

#include <cerrno>
#include <cstring>

#include "checks/dir_identity.h"
#include "journal/swap_record.h"

namespace {

// `from` renamed to `to` without replacing anything there, and checked to
// hold the build recorded under `ino_key` now: a hold lies between a step's
// checks and its move, so whatever lay at `from` when the rename ran is
// what was moved, and only the expected build may be stamped and recorded.
// Then stamped, so that its times say when it was moved.
void move_build(const Facts& f, Slot from, Slot to, const char* ino_key,
                const MoveMessages& messages) {
  const Seen& source = f.at[from];
  const Seen& target = f.at[to];
  if (rename_noreplace_at(f.app, source.name.c_str(), target.name.c_str()) != 0) {
    fail_naming(messages.rename_failed, std::strerror(errno));
  }
  DirIdentity moved{};
  if (probe_at(f.app, target.name.c_str(), moved) != 0) fail("%s", messages.probe_failed);
  if (!same_directory(required_value(*f.table, ino_key), moved)) fail("%s", messages.mismatch);
  if (stamp_at(f.app, target.name.c_str()) != 0) {
    fail("cannot stamp %s: %s", target.path, std::strerror(errno));
  }
}

}  // namespace

void move_previous_to_backup(JournalTable& table, const char* journal_path, const Facts& facts,
                             const MoveMessages& messages) {
  move_build(facts, kStagedSlot, kBackupSlot, key::kPreviousIno, messages);
  record_phase(table, journal_path, phase::kBackupFinalized);
}

void set_failed_build_aside(JournalTable& table, const char* journal_path, const Facts& facts,
                            const MoveMessages& messages) {
  move_build(facts, kBackupSlot, kLeftoverSlot, key::kNewIno, messages);
  record_phase(table, journal_path, phase::kFailedSetAside);
}

void verify_exchanged(const Facts& f, Slot a, const char* a_now, Slot b, const char* b_now,
                      const char* probe_failed, const char* mismatch) {
  DirIdentity at_a{};
  DirIdentity at_b{};
  if (probe_at(f.app, f.at[a].name.c_str(), at_a) != 0 ||
      probe_at(f.app, f.at[b].name.c_str(), at_b) != 0) {
    fail("%s", probe_failed);
  }
  if (!same_directory(required_value(*f.table, a_now), at_a) ||
      !same_directory(required_value(*f.table, b_now), at_b)) {
    fail("%s", mismatch);
  }
}

const char* exchange_failure_note(int err) {
  // Linux rejects a flag that the file system does not implement with
  // EINVAL (FUSE servers without it among them); macOS says ENOTSUP.
  const bool unsupported = err == EINVAL || err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP;
  return unsupported ? "; this volume offers no atomic exchange" : "";
}
