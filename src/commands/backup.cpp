#include "checks/bundle_identity.h"
#include "cli/fail.h"
#include "commands/commands.h"
#include "commands/step_checks.h"
#include "hold/hold.h"
#include "journal/swap_record.h"

void cmd_backup(const char* journal_path) {
  static JournalTable table;
  journal_read(table, journal_path);
  static const char* const kRequired[] = {key::kDest, key::kStaged,  key::kBackup,    key::kBundleId,
                                          key::kDev,  key::kDestIno, key::kStagedIno, nullptr};
  require_keys(table, journal_path, kRequired);
  const char* dest = recorded(table, key::kDest);
  const char* staged = recorded(table, key::kStaged);
  const char* backup = recorded(table, key::kBackup);
  const char* bundle_id = recorded(table, key::kBundleId);
  const char* dev = recorded(table, key::kDev);

  DirIdentity at_dest = probe_or_fail(dest, "dest %s is not a directory");
  DirIdentity at_staged = probe_or_fail(staged, "staged %s is not a directory");
  if (!same_volume(dev, at_dest) || !same_volume(dev, at_staged)) {
    fail("refusing backup: volume changed since prepare");
  }
  if (!same_directory(recorded(table, key::kStagedIno), at_dest)) {
    fail("refusing backup: dest %s does not hold the new bundle", dest);
  }
  if (!same_directory(recorded(table, key::kDestIno), at_staged)) {
    fail("refusing backup: staged %s does not hold the previous bundle", staged);
  }
  check_bundle_id(dest, bundle_id);
  check_bundle_id(staged, bundle_id);

  mark_pending(table, journal_path, pending::kBackup);
  rename_and_stamp(staged, backup, "backup rename failed (%s); recovery completes it");
  record_phase(table, journal_path, phase::kBackupFinalized);
  print_status("%s", phase::kBackupFinalized);
}
