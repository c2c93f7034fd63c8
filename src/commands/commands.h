// The command bodies.  Each returns only on success, after its status line;
// every failure ends the process through fail().
#pragma once

void cmd_prepare(const char* journal_path, const char* dest, const char* staged,
                 const char* backup);
void cmd_swap(const char* journal_path);
void cmd_backup(const char* journal_path);
void cmd_rollback(const char* journal_path);
void cmd_recover(const char* journal_path);

// Read-only: reports the phase, the pending step, which build lies under
// each recorded name and the step the updater runs next.  Writes nothing
// and never holds.
void cmd_status(const char* journal_path);
