/*
 * Writes birth times as text in one fixed form, since recovery compares them as strings.
 */
#include "commands/build_fingerprint.h"

#include <cinttypes>
#include <cstdio>

#include "journal/swap_record.h"
#include "platform/birth.h"

namespace {

std::string birth_text(const BirthTime& birth) {
  char text[kNumberMax];
  // Nanoseconds are zero-padded: 5 seconds and 42 nanoseconds give 5.000000042, not 5.42.
  std::snprintf(text, sizeof text, "%" PRId64 ".%09" PRId64, birth.sec, birth.nsec);
  return text;
}

}  // namespace

std::string birth_text_at(const AppDir& app, const char* name) {
  BirthTime birth{};
  if (birth_time_at(app.fd, name, birth) != 0) return "";
  return birth_text(birth);
}

void record_birth_times(JournalTable& table, const std::optional<BirthTime>& previous,
                        const std::optional<BirthTime>& fresh) {
  // Recovery needs both births to take a volume back, so one alone would prove nothing.
  if (!previous || !fresh) return;
  journal_set(table, key::kPreviousBirth, birth_text(*previous));
  journal_set(table, key::kNewBirth, birth_text(*fresh));
}
