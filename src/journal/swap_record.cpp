/*
 * Updates the swap record in memory, then replaces the whole journal on disk, and looks up
 * recorded phases and values.
 */
#include "journal/swap_record.h"

#include "fail.h"
#include "hold/hold.h"

const BuildsAt* builds_at(std::string_view phase_name) {
  for (const BuildsAt& row : kBuildsAt) {
    if (phase_name == row.phase) return &row;
  }
  return nullptr;
}

void record_phase(JournalTable& table, const char* journal_path, const char* phase_name) {
  journal_set(table, key::kPhase, phase_name);
  // Phase and marker reach the disk in one write, so a crash leaves the old pair or the new, never
  // a mix.
  journal_set(table, key::kPending, "");
  journal_write_atomic(table, journal_path);
}

void mark_pending(JournalTable& table, const char* journal_path, const char* step) {
  journal_set(table, key::kPending, step);
  journal_write_atomic(table, journal_path);
  // Reached only with the marker written, since a failed write ends the process.
  hold_if_requested(step);
}

const char* required_value(const JournalTable& table, const char* key) {
  const char* value = journal_text(table, key);
  // Only an absent key stops here; an empty value is returned.
  if (value == nullptr) bug("journal key %s used before it was required", key);
  return value;
}

const char* optional_value(const JournalTable& table, const char* key) {
  const char* value = journal_text(table, key);
  return value != nullptr && *value != '\0' ? value : nullptr;
}
