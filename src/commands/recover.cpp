#include <cerrno>
#include <cstdio>
#include <cstring>

#include "commands/commands.h"
#include "commands/decision.h"
#include "commands/facts.h"
#include "commands/road.h"
#include "fail.h"
#include "journal/journal.h"
#include "journal/swap_record.h"

void cmd_recover(const char* journal_path) {
  static JournalTable table;
  journal_read(table, journal_path);
  // An entry at the journal's temporary name that the writer cannot replace
  // fails the first write, which for recover may come after a move: refused
  // before anything is moved, with the write's own message.  Every step
  // writes before it moves and needs no such look.
  if (const auto refused = journal_temp_refusal(journal_path)) fail_with(*refused);
  static Facts facts;
  gather(facts, table, journal_path, kReadAll);
  const RecoverPlan plan = decide_recover(facts);
  if (plan.verdict.refused) fail_with(*plan.verdict.refused);

  if (plan.new_dev) {
    // The volume came back under another number: it reaches the disk with
    // the phase recorded below.
    char dev_text[kNumberMax];
    std::snprintf(dev_text, sizeof dev_text, "%lld", static_cast<long long>(*plan.new_dev));
    journal_set(table, key::kDev, dev_text);
  }
  const char* backup = facts.at[kBackupSlot].path;
  const char* leftover = facts.at[kLeftoverSlot].path;
  switch (plan.action) {
    case Recovery::closed:
      print_status("recovered: journal is closed (%s)", journal_text(table, key::kPhase));
      return;
    case Recovery::previous_to_backup:
      move_previous_to_backup(
          table, journal_path, facts,
          {.rename_failed = "recovery backup rename failed: %s",
           .probe_failed = "post-recovery backup identity check failed; run recovery",
           .mismatch = "post-recovery backup identity mismatch; run recovery"});
      print_status("recovered: previous bundle moved to %s", backup);
      return;
    case Recovery::backup_finalized:
      if (plan.stamp_backup && stamp_at(facts.app, facts.at[kBackupSlot].name.c_str()) != 0) {
        fail("cannot stamp %s: %s", backup, std::strerror(errno));
      }
      record_phase(table, journal_path, phase::kBackupFinalized);
      print_status("recovered: backup already finalized");
      return;
    case Recovery::set_aside_done:
      record_phase(table, journal_path, phase::kFailedSetAside);
      print_status("recovered: rollback already set the failed candidate aside");
      return;
    case Recovery::set_aside:
      set_failed_build_aside(
          table, journal_path, facts,
          {.rename_failed = "recovery set-aside rename failed: %s",
           .probe_failed = "post-recovery set-aside identity check failed; run recovery",
           .mismatch = "post-recovery set-aside identity mismatch; run recovery"});
      print_status("recovered: failed candidate set aside at %s", leftover);
      return;
    case Recovery::exchange_never_made:
      record_phase(table, journal_path, phase::kPrepared);
      print_status("recovered: exchange never happened; previous build is canonical");
      return;
  }
}
