#include <cstring>

#include "commands/commands.h"
#include "commands/step_checks.h"
#include "fail.h"
#include "hold/hold.h"
#include "journal/swap_record.h"

void cmd_swap(const char* journal_path) {
  static JournalTable table;
  journal_read(table, journal_path);
  static const char* const kRequired[] = {key::kDest, key::kStaged,      key::kBundleId,
                                          key::kDev,  key::kPreviousIno, key::kNewIno,
                                          nullptr};
  require_keys(table, journal_path, kRequired);
  const char* dest = required_value(table, key::kDest);
  const char* staged = required_value(table, key::kStaged);
  const char* previous_ino = required_value(table, key::kPreviousIno);
  const char* new_ino = required_value(table, key::kNewIno);
  const char* backup = optional_value(table, key::kBackup);
  const char* leftover = optional_value(table, key::kLeftover);
  validate_recorded_names({.dest = dest, .staged = staged, .backup = backup, .leftover = leftover},
                          optional_value(table, key::kParent));

  // Only dest's identifier is read: prepare compared both, and backup reads
  // both again.
  check_step_start(
      {.path = dest,
       .ino = previous_ino,
       .not_a_directory = "dest %s is not a directory",
       .holds_other = "refusing exchange: dest %s no longer holds the prepared bundle",
       .check_identifier = true},
      {.path = staged,
       .ino = new_ino,
       .not_a_directory = "staged %s is not a directory",
       .holds_other = "refusing exchange: staged %s no longer holds the prepared bundle",
       .check_identifier = false},
      required_value(table, key::kDev), "refusing exchange: volume changed since prepare",
      required_value(table, key::kBundleId));
  // Once exchanged, the previous build can only go on to the backup name
  // and, on a rollback, the new one to the leftover name: both must be free
  // before the road is started.
  require_backup_free(backup);
  require_leftover_free(leftover);

  mark_pending(table, journal_path, pending::kSwap);
  if (int err = exchange_dirs(dest, staged); err != 0) {
    fail("atomic exchange failed (%s); the previous build is untouched%s", std::strerror(err),
         exchange_failure_note(err));
  }
  verify_exchanged({.path = dest, .ino = new_ino}, {.path = staged, .ino = previous_ino},
                   "post-exchange identity check failed; run recovery",
                   "post-exchange identity mismatch; run recovery");
  record_phase(table, journal_path, phase::kSwapped);
  print_status("%s", phase::kSwapped);
}
