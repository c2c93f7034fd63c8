// The command bodies.  Each returns only on success, after its status line;
// every failure ends the process through fail().
#pragma once

#include <optional>

#include "fail.h"

void cmd_prepare(const char* journal_path, const char* dest, const char* staged,
                 const char* backup);
void cmd_swap(const char* journal_path);
void cmd_backup(const char* journal_path);
void cmd_rollback(const char* journal_path);
void cmd_recover(const char* journal_path);

// `commit` and `abandon`: read, record the phase, print it.  Nothing else is
// examined.
void cmd_phase(const char* journal_path, const char* phase_name);

// Read-only: reports the phase, the pending step, which build lies under
// each recorded name, the step the updater runs next and what a rollback
// would do.  Writes nothing and never holds.  `place_refused` is what every
// run that writes the journal would be refused for at the journal's place.
void cmd_status(const char* journal_path, const std::optional<Refusal>& place_refused);
