#include "commands/commands.h"
#include "commands/step_checks.h"
#include "fail.h"
#include "hold/hold.h"
#include "journal/swap_record.h"

void cmd_backup(const char* journal_path) {
  static JournalTable table;
  journal_read(table, journal_path);
  static const char* const kRequired[] = {key::kDest,     key::kStaged, key::kBackup,
                                          key::kBundleId, key::kDev,    key::kPreviousIno,
                                          key::kNewIno,   nullptr};
  require_keys(table, journal_path, kRequired);
  const char* dest = required_value(table, key::kDest);
  const char* staged = required_value(table, key::kStaged);
  const char* backup = required_value(table, key::kBackup);
  const char* previous_ino = required_value(table, key::kPreviousIno);
  const char* new_ino = required_value(table, key::kNewIno);
  const char* leftover = optional_value(table, key::kLeftover);
  validate_recorded_names({.dest = dest, .staged = staged, .backup = backup, .leftover = leftover},
                          optional_value(table, key::kParent));

  check_step_start({.path = dest,
                    .ino = new_ino,
                    .not_a_directory = "dest %s is not a directory",
                    .holds_other = "refusing backup: dest %s does not hold the new bundle",
                    .check_identifier = true},
                   {.path = staged,
                    .ino = previous_ino,
                    .not_a_directory = "staged %s is not a directory",
                    .holds_other = "refusing backup: staged %s does not hold the previous bundle",
                    .check_identifier = true},
                   required_value(table, key::kDev),
                   "refusing backup: volume changed since prepare",
                   required_value(table, key::kBundleId));
  // The rename must find its target free, and a rollback later needs the
  // leftover name: refused now, the update can still be rolled forward or
  // closed; refused after the rename, it could do neither.
  require_backup_free(backup);
  require_leftover_free(leftover);

  mark_pending(table, journal_path, pending::kBackup);
  rename_no_replace(staged, backup, "backup rename failed (%s); recovery completes it");
  // The checks above were made before the hold; whatever lay at the staged
  // path when the rename ran is what was moved.  Only the previous build may
  // be recorded as the backup, and a foreign directory is left unstamped.
  verify_moved({.path = backup, .ino = previous_ino},
               "post-backup identity check failed; run recovery",
               "post-backup identity mismatch; run recovery");
  stamp_now(backup);
  record_phase(table, journal_path, phase::kBackupFinalized);
  print_status("%s", phase::kBackupFinalized);
}
