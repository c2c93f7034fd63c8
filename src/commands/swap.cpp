/*
 * Exchanges the destination and staged builds in one atomic step, marking the journal as pending
 * beforehand and recording the new phase only once both names have been checked.
 */
#include <cerrno>
#include <cstring>

#include "commands/commands.h"
#include "commands/decision.h"
#include "commands/facts.h"
#include "commands/road.h"
#include "fail.h"
#include "journal/swap_record.h"

void cmd_swap(const char* journal_path) {
  static JournalTable table;
  journal_read(table, journal_path);
  static Facts facts;
  gather(facts, table, journal_path, read_of(kDestSlot) | read_of(kStagedSlot));
  if (const Verdict v = decide_swap(facts); v.refused) fail_with(*v.refused);

  mark_pending(table, journal_path, pending::kSwap);
  if (exchange_at(facts.app, facts.at[kDestSlot].name.c_str(),
                  facts.at[kStagedSlot].name.c_str()) != 0) {
    // Saved first because std::strerror may itself change errno.
    const int err = errno;
    fail("atomic exchange failed (%s); the previous build is untouched%s", std::strerror(err),
         exchange_failure_note(err));
  }
  // With build 10 installed and 20 staged, the destination must now hold 20 and the staged name
  // 10; otherwise the run ends before kSwapped is recorded.
  verify_exchanged(facts, kDestSlot, key::kNewIno, kStagedSlot, key::kPreviousIno,
                   "post-exchange identity check failed; run recovery",
                   "post-exchange identity mismatch; run recovery");
  record_phase(table, journal_path, phase::kSwapped);
  print_status("%s", phase::kSwapped);
}
