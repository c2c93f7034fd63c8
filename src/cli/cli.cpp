#include "cli/cli.h"

#include <csignal>
#include <cstdio>
#include <cstring>

#include "checks/journal_placement.h"
#include "commands/commands.h"
#include "fail.h"
#include "journal/journal_lock.h"
#include "journal/swap_record.h"

int run_cli(int argc, char** argv) {
  // A caller that closes its end of standard output must not turn the
  // status line's write into a death by SIGPIPE: the exit status has to say
  // what was done.  A disposition, not a handler.
  std::signal(SIGPIPE, SIG_IGN);

  if (argc <= 1) usage_exit();
  if (std::strcmp(argv[1], "version") == 0) {
    print_status("bundle-pivot %s", BP_VERSION);
    return 0;
  }
  if (argc == 2) usage_exit();

  const char* command = argv[1];
  const char* journal = argv[2];
  const char* dest = nullptr;
  const char* staged = nullptr;
  const char* backup = nullptr;
  // Options come in (name, value) pairs after the journal path; a lone
  // trailing argument has no partner and is ignored unexamined.
  for (int i = 4; i < argc; i += 2) {
    const char* name = argv[i - 1];
    if (std::strcmp(name, "--dest") == 0) {
      dest = argv[i];
    } else if (std::strcmp(name, "--staged") == 0) {
      staged = argv[i];
    } else if (std::strcmp(name, "--backup") == 0) {
      backup = argv[i];
    } else {
      usage_exit();
    }
  }

  // Every command that writes the journal holds its lock for the whole run,
  // taken before the journal is read or written: two runs on one journal
  // (an updater started twice) would otherwise each read the same record
  // and replace each other's writes.  status only reads and takes none.
  if (std::strcmp(command, "prepare") == 0) {
    if (dest == nullptr || staged == nullptr || backup == nullptr) usage_exit();
    // Before the lock file is made: it would be made inside the bundle.
    if (const auto refused = journal_inside_bundle(journal, dest, staged, backup)) {
      fail_with(*refused);
    }
    journal_lock(journal);
    cmd_prepare(journal, dest, staged, backup);
  } else if (std::strcmp(command, "swap") == 0) {
    journal_lock(journal);
    cmd_swap(journal);
  } else if (std::strcmp(command, "backup") == 0) {
    journal_lock(journal);
    cmd_backup(journal);
  } else if (std::strcmp(command, "rollback") == 0) {
    journal_lock(journal);
    cmd_rollback(journal);
  } else if (std::strcmp(command, "recover") == 0) {
    journal_lock(journal);
    cmd_recover(journal);
  } else if (std::strcmp(command, "commit") == 0) {
    journal_lock(journal);
    cmd_phase(journal, phase::kCommitted);
  } else if (std::strcmp(command, "abandon") == 0) {
    journal_lock(journal);
    cmd_phase(journal, phase::kAbandoned);
  } else if (std::strcmp(command, "status") == 0) {
    // status reads the journal where every command may, and tells, without
    // failing, what would stop every run that writes it.
    journal_check_directory(journal);
    cmd_status(journal, journal_place_refusal(journal));
  } else {
    usage_exit();
  }
  return 0;
}
