/*
 * Moves the journal from one phase to the next and looks up its values; require_keys must run
 * before required_value, which treats an absent key as a bug.
 */
#include "journal/swap_record.h"

#include "fail.h"

const BuildsAt* builds_at(std::string_view phase_name) {
  for (const BuildsAt& row : kBuildsAt) {
    if (phase_name == row.phase) return &row;
  }
  return nullptr;
}

void record_phase(JournalTable& table, const char* journal_path, const char* phase_name) {
  journal_set(table, key::kPhase, phase_name);
  // Cleared in the same write as the phase, so a crash leaves the old phase with its marker or the
  // new one without.
  journal_set(table, key::kPending, "");
  journal_write_atomic(table, journal_path);
}

void cmd_phase(const char* journal_path, const char* phase_name) {
  // Static because the arena alone takes 32 * 4 * 4096 bytes, 512 KiB of stack otherwise.
  static JournalTable table;
  journal_read(table, journal_path);
  record_phase(table, journal_path, phase_name);
  print_status("%s", phase_name);
}

void require_keys(const JournalTable& table, const char* journal_path, const char* const* keys) {
  for (; *keys != nullptr; ++keys) {
    if (!journal_get(table, *keys)) fail("journal %s is incomplete", journal_path);
  }
}

const char* required_value(const JournalTable& table, const char* key) {
  const char* value = journal_text(table, key);
  if (value == nullptr) bug("journal key %s used before it was required", key);
  return value;
}

const char* optional_value(const JournalTable& table, const char* key) {
  const char* value = journal_text(table, key);
  return value != nullptr && *value != '\0' ? value : nullptr;
}
