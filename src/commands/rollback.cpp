#include <cstring>

#include "checks/bundle_identity.h"
#include "checks/path_policy.h"
#include "cli/fail.h"
#include "commands/commands.h"
#include "commands/step_checks.h"
#include "hold/hold.h"
#include "journal/swap_record.h"

void cmd_rollback(const char* journal_path) {
  static JournalTable table;
  journal_read(table, journal_path);
  static const char* const kRequired[] = {key::kDest,     key::kBackup, key::kLeftover,
                                          key::kParent,   key::kBundleId, key::kDev,
                                          key::kDestIno,  key::kStagedIno, nullptr};
  require_keys(table, journal_path, kRequired);
  const char* leftover = recorded(table, key::kLeftover);
  if (*leftover == '\0') fail("journal %s has no leftover path", journal_path);
  const char* dest = recorded(table, key::kDest);
  const char* backup = recorded(table, key::kBackup);
  const char* bundle_id = recorded(table, key::kBundleId);
  const char* dev = recorded(table, key::kDev);
  const char* dest_ino = recorded(table, key::kDestIno);
  const char* staged_ino = recorded(table, key::kStagedIno);

  DirIdentity at_dest = probe_or_fail(dest, "dest %s is not a directory");
  DirIdentity at_backup = probe_or_fail(backup, "backup %s is not a directory");
  if (!same_volume(dev, at_dest) || !same_volume(dev, at_backup)) {
    fail("refusing rollback: volume changed since prepare");
  }
  if (!same_directory(staged_ino, at_dest)) {
    fail("refusing rollback: dest %s does not hold the new bundle", dest);
  }
  if (!same_directory(dest_ino, at_backup)) {
    fail("refusing rollback: backup %s does not hold the previous bundle", backup);
  }
  check_bundle_id(dest, bundle_id);
  check_bundle_id(backup, bundle_id);

  mark_pending(table, journal_path, pending::kRollback);
  if (int err = exchange_dirs(dest, backup); err != 0) {
    fail("rollback exchange failed (%s); the new bundle stays canonical", std::strerror(err));
  }
  verify_exchanged(dest, dest_ino, backup, staged_ino,
                   "post-rollback identity check failed; run recovery",
                   "post-rollback identity mismatch; run recovery");
  record_phase(table, journal_path, phase::kRolledBack);

  validate_name(leftover, recorded(table, key::kParent), role::kLeftover, kStagedPattern);
  mark_pending(table, journal_path, pending::kSetAside);
  rename_and_stamp(backup, leftover, "set-aside rename failed (%s); recovery completes it");
  record_phase(table, journal_path, phase::kFailedSetAside);
  print_status("failed-set-aside: %s", leftover);
}
