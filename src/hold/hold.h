// The pending marker that announces a risky step, and the optional pause
// after it while a hold file exists.
#pragma once

#include "journal/journal.h"

// pending := `step`, the journal is written, then hold_if_requested(step).
// The caller's risky step follows directly.
void mark_pending(JournalTable& table, const char* journal_path, const char* step);

// While "$OV_BUNDLE_PIVOT_HOLD/<step>" exists, waits in 50 ms pauses, at most
// 6000 of them; then writes a notice and returns.  Never fails.
void hold_if_requested(const char* step);
