/*
 * Undoes an exchange in two moves: dest and backup trade builds, then the failed build goes from
 * backup to the leftover name. Each move is marked pending in the journal before it is made, and
 * its phase is recorded only after the identity check.
 */
#include <cerrno>
#include <cstring>

#include "commands/commands.h"
#include "commands/decision.h"
#include "commands/facts.h"
#include "commands/road.h"
#include "fail.h"
#include "journal/swap_record.h"

void cmd_rollback(const char* journal_path) {
  static JournalTable table;
  journal_read(table, journal_path);
  static Facts facts;
  gather(facts, table, journal_path, read_of(kDestSlot) | read_of(kBackupSlot));
  if (const Verdict v = decide_rollback(facts); v.refused) fail_with(*v.refused);

  mark_pending(table, journal_path, pending::kRollback);
  if (exchange_at(facts.app, facts.at[kDestSlot].name.c_str(),
                  facts.at[kBackupSlot].name.c_str()) != 0) {
    // Saved at once, because later calls may change errno and both the text and the note need it.
    const int err = errno;
    fail("rollback exchange failed (%s); the new bundle stays canonical%s", std::strerror(err),
         exchange_failure_note(err));
  }
  // With previous inode 10 and new inode 20, dest must now show 10 and backup 20.
  verify_exchanged(facts, kDestSlot, key::kPreviousIno, kBackupSlot, key::kNewIno,
                   "post-rollback identity check failed; run recovery",
                   "post-rollback identity mismatch; run recovery");
  record_phase(table, journal_path, phase::kRolledBack);

  mark_pending(table, journal_path, pending::kSetAside);
  set_failed_build_aside(table, journal_path, facts,
                         {.rename_failed = "set-aside rename failed (%s); recovery completes it",
                          .probe_failed = "post-set-aside identity check failed; run recovery",
                          .mismatch = "post-set-aside identity mismatch; run recovery"});
  print_status("failed-set-aside: %s", facts.at[kLeftoverSlot].path);
}
