#include <cstring>

#include "cli/fail.h"
#include "commands/commands.h"
#include "commands/step_checks.h"
#include "hold/hold.h"
#include "journal/swap_record.h"

void cmd_swap(const char* journal_path) {
  static JournalTable table;
  journal_read(table, journal_path);
  static const char* const kRequired[] = {key::kDest,  key::kStaged,  key::kBundleId, key::kDev,
                                          key::kDestIno, key::kStagedIno, nullptr};
  require_keys(table, journal_path, kRequired);
  const char* dest = required_value(table, key::kDest);
  const char* staged = required_value(table, key::kStaged);
  const char* dest_ino = required_value(table, key::kDestIno);
  const char* staged_ino = required_value(table, key::kStagedIno);

  // Only dest's identifier is read: prepare compared both, and backup reads
  // both again.
  check_step_start(
      {dest, dest_ino, "dest %s is not a directory",
       "refusing exchange: dest %s no longer holds the prepared bundle", true},
      {staged, staged_ino, "staged %s is not a directory",
       "refusing exchange: staged %s no longer holds the prepared bundle", false},
      required_value(table, key::kDev), "refusing exchange: volume changed since prepare",
      required_value(table, key::kBundleId));

  mark_pending(table, journal_path, pending::kSwap);
  if (int err = exchange_dirs(dest, staged); err != 0) {
    fail("atomic exchange failed (%s); the previous build is untouched%s", std::strerror(err),
         exchange_failure_note(err));
  }
  verify_exchanged({.path = dest, .ino = staged_ino}, {.path = staged, .ino = dest_ino},
                   "post-exchange identity check failed; run recovery",
                   "post-exchange identity mismatch; run recovery");
  record_phase(table, journal_path, phase::kSwapped);
  print_status("%s", phase::kSwapped);
}
