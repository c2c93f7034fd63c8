/*
 * Puts the previous build back at dest by exchanging it with backup, then moves the new build, now
 * under backup, on to leftover. Everything that can refuse runs before the first journal mark, so
 * a refusal leaves both builds where they were. Each of the two moves then follows the same order:
 * mark it pending, move, check inode numbers, record the phase. A run that stops in between leaves
 * the mark or phase from which recovery continues.
 */
#include <cstring>

#include "commands/commands.h"
#include "commands/step_checks.h"
#include "fail.h"
#include "hold/hold.h"
#include "journal/swap_record.h"

void cmd_rollback(const char* journal_path) {
  static JournalTable table;
  journal_read(table, journal_path);
  static const char* const kRequired[] = {key::kDest,        key::kBackup,   key::kLeftover,
                                          key::kParent,      key::kBundleId, key::kDev,
                                          key::kPreviousIno, key::kNewIno,   nullptr};
  require_keys(table, journal_path, kRequired);
  const char* leftover = required_value(table, key::kLeftover);
  // A key recorded with an empty value would still leave the new build without a name to move to,
  // so it is refused before anything moves.
  if (*leftover == '\0') fail("journal %s has no leftover path", journal_path);
  const char* dest = required_value(table, key::kDest);
  const char* backup = required_value(table, key::kBackup);
  const char* previous_ino = required_value(table, key::kPreviousIno);
  const char* new_ino = required_value(table, key::kNewIno);
  validate_recorded_names({.dest = dest,
                           .staged = optional_value(table, key::kStaged),
                           .backup = backup,
                           .leftover = leftover},
                          required_value(table, key::kParent));

  // With previous_ino 41 and new_ino 57, dest must hold 57 and backup 41 here; after the exchange
  // dest holds 41 and backup 57, and after the set-aside leftover holds 57.
  check_step_start({.path = dest,
                    .ino = new_ino,
                    .not_a_directory = "dest %s is not a directory",
                    .holds_other = "refusing rollback: dest %s does not hold the new bundle",
                    .check_identifier = true},
                   {.path = backup,
                    .ino = previous_ino,
                    .not_a_directory = "backup %s is not a directory",
                    .holds_other = "refusing rollback: backup %s does not hold the previous bundle",
                    .check_identifier = true},
                   required_value(table, key::kDev),
                   "refusing rollback: volume changed since prepare",
                   required_value(table, key::kBundleId));
  // The set-aside that ends the rollback must find the leftover name free:
  // once the builds are exchanged back, only that move completes the road.
  require_leftover_free(leftover);

  mark_pending(table, journal_path, pending::kRollback);
  // A failure here ends the run with the rollback still marked pending and dest unchanged.
  if (int err = exchange_dirs(dest, backup); err != 0) {
    fail("rollback exchange failed (%s); the new bundle stays canonical%s", std::strerror(err),
         exchange_failure_note(err));
  }
  verify_exchanged({.path = dest, .ino = previous_ino}, {.path = backup, .ino = new_ino},
                   "post-rollback identity check failed; run recovery",
                   "post-rollback identity mismatch; run recovery");
  // From here the previous build is installed; a run ending before the next phase owes only the
  // set-aside.
  record_phase(table, journal_path, phase::kRolledBack);

  mark_pending(table, journal_path, pending::kSetAside);
  rename_no_replace(backup, leftover, "set-aside rename failed (%s); recovery completes it");
  // As in backup: the set-aside hold lies between the checks and the move,
  // so the moved directory is checked before it is recorded as the failed
  // build.
  verify_moved({.path = leftover, .ino = new_ino},
               "post-set-aside identity check failed; run recovery",
               "post-set-aside identity mismatch; run recovery");
  // Touched only after the inode check has shown that leftover is the new build.
  stamp_now(leftover);
  record_phase(table, journal_path, phase::kFailedSetAside);
  print_status("failed-set-aside: %s", leftover);
}
