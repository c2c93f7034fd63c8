#include "checks/build_fingerprint.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "info_plist/bundle_value.h"
#include "journal/swap_record.h"
#include "platform/birth.h"

namespace {

// The birth time of the bundle at `path` as the record keeps it,
// "<seconds>.<nanoseconds>" with nine digits after the point; false when the
// file system gives none.  The last component is examined itself, also when
// the path ends in slashes (with them the system would follow a link there).
bool birth_text(const char* path, char (&out)[kNumberMax]) {
  std::string entry(path);
  while (entry.size() > 1 && entry.back() == '/') entry.pop_back();
  BirthTime birth{};
  if (birth_time(entry.c_str(), birth) != 0) return false;
  std::snprintf(out, sizeof out, "%" PRId64 ".%09" PRId64, birth.sec, birth.nsec);
  return true;
}

bool same_build_as_recorded(const char* path, const char* bundle_id, const char* recorded_birth,
                            const char* recorded_version) {
  char birth[kNumberMax];
  if (recorded_birth == nullptr || !birth_text(path, birth) ||
      std::strcmp(birth, recorded_birth) != 0) {
    return false;
  }
  const BundleValues found = bundle_values(path);
  if (!found.identifier || std::strcmp(found.identifier.get(), bundle_id) != 0) return false;
  return recorded_version == nullptr || !found.short_version ||
         std::strcmp(found.short_version.get(), recorded_version) == 0;
}

}  // namespace

void record_birth_times(JournalTable& table, const char* dest, const char* staged) {
  char previous_birth[kNumberMax];
  char new_birth[kNumberMax];
  if (!birth_text(dest, previous_birth) || !birth_text(staged, new_birth)) return;
  journal_set(table, key::kPreviousBirth, previous_birth);
  journal_set(table, key::kNewBirth, new_birth);
}

bool same_builds_as_recorded(const JournalTable& table, const char* previous_at,
                             const char* new_at) {
  const char* bundle_id = journal_text(table, key::kBundleId);
  if (bundle_id == nullptr) return false;
  return same_build_as_recorded(previous_at, bundle_id, journal_text(table, key::kPreviousBirth),
                                journal_text(table, key::kOldVersion)) &&
         same_build_as_recorded(new_at, bundle_id, journal_text(table, key::kNewBirth),
                                journal_text(table, key::kNewVersion));
}
