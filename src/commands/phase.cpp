/*
 * Records the given phase name in the journal and prints it, moving no bundle.
 */
#include "commands/commands.h"
#include "fail.h"
#include "journal/swap_record.h"

void cmd_phase(const char* journal_path, const char* phase_name) {
  static JournalTable table;
  journal_read(table, journal_path);
  record_phase(table, journal_path, phase_name);
  print_status("%s", phase_name);
}
