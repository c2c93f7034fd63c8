/*
 * Judges the whole backup step from gathered facts before it writes or moves anything.
 */
#include "commands/commands.h"
#include "commands/decision.h"
#include "commands/facts.h"
#include "commands/road.h"
#include "fail.h"
#include "journal/swap_record.h"

void cmd_backup(const char* journal_path) {
  static JournalTable table;
  journal_read(table, journal_path);
  static Facts facts;
  // decide_backup holds both builds' identifiers against the record and calls bug() on a
  // dictionary not read.
  gather(facts, table, journal_path, read_of(kDestSlot) | read_of(kStagedSlot));
  if (const Verdict v = decide_backup(facts); v.refused) fail_with(*v.refused);

  // Marked before the move, so a run stopped between them shows which step was underway.
  mark_pending(table, journal_path, pending::kBackup);
  move_previous_to_backup(table, journal_path, facts,
                          {.rename_failed = "backup rename failed (%s); recovery completes it",
                           .probe_failed = "post-backup identity check failed; run recovery",
                           .mismatch = "post-backup identity mismatch; run recovery"});
  print_status("%s", phase::kBackupFinalized);
}
