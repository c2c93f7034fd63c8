// The commands that move bundles.  Each returns only on success, after its
// status line; every failure ends the process through fail().
#pragma once

void cmd_prepare(const char* journal_path, const char* dest, const char* staged,
                 const char* backup);
void cmd_swap(const char* journal_path);
void cmd_backup(const char* journal_path);
void cmd_rollback(const char* journal_path);
void cmd_recover(const char* journal_path);
