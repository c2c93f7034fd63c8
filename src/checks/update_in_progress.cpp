/*
 * Tests the phase first, so a closed journal passes without a look at the disk, and lets a
 * prepared one pass only if dest still holds the previous build.
 */
#include "checks/update_in_progress.h"

#include <string_view>

#include "checks/dir_identity.h"
#include "journal/swap_record.h"

std::optional<Refusal> update_in_progress(const JournalTable& table, const char* journal_path) {
  const char* phase_value = journal_text(table, key::kPhase);
  if (phase_value == nullptr) return refusal("journal %s is incomplete", journal_path);
  const std::string_view phase_name(phase_value);
  if (phase_name == phase::kCommitted || phase_name == phase::kAbandoned) return std::nullopt;
  if (phase_name == phase::kPrepared) {
    const std::optional<std::string_view> pending_value = journal_get(table, key::kPending);
    const char* dest = journal_text(table, key::kDest);
    const std::optional<std::string_view> dev = journal_get(table, key::kDev);
    const std::optional<std::string_view> previous_ino = journal_get(table, key::kPreviousIno);
    // A pending key that is absent is refused here, while one present but empty goes on and means
    // no step was started.
    if (!pending_value || dest == nullptr || !dev || !previous_ino) {
      return refusal("journal %s is incomplete", journal_path);
    }
    DirIdentity at_dest{};
    // The probe comes before both comparisons because it fills at_dest; if it fails, control falls
    // to the refusal below.
    const bool nothing_moved = pending_value->empty() && probe_path(dest, at_dest) == 0 &&
                               same_volume(*dev, at_dest) && same_directory(*previous_ino, at_dest);
    if (nothing_moved) return std::nullopt;
  }
  return refusal(
      "refusing prepare: journal %s records an update in progress (phase %s); finish or abandon "
      "it first",
      journal_path, phase_value);
}
