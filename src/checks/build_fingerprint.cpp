/*
 * Formats the birth times of two entries under one directory descriptor and journals them as a
 * pair; both are looked up before the first write, so one failure leaves the table untouched.
 */
#include "checks/build_fingerprint.h"

#include <cinttypes>
#include <cstdio>

#include "journal/swap_record.h"
#include "platform/birth.h"

std::string birth_text_at(const AppDir& app, const char* name) {
  BirthTime birth{};
  if (birth_time_at(app.fd, name, birth) != 0) return "";
  char text[kNumberMax];
  // 5 s and 42 ns become "5.000000042".
  std::snprintf(text, sizeof text, "%" PRId64 ".%09" PRId64, birth.sec, birth.nsec);
  return text;
}

void record_birth_times(JournalTable& table, const AppDir& app, const char* dest_name,
                        const char* staged_name) {
  const std::string previous_birth = birth_text_at(app, dest_name);
  const std::string new_birth = birth_text_at(app, staged_name);
  if (previous_birth.empty() || new_birth.empty()) return;
  journal_set(table, key::kPreviousBirth, previous_birth);
  journal_set(table, key::kNewBirth, new_birth);
}
