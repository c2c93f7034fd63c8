// `status`: where an update stands and what the updater runs next.  It reads
// the journal as every command does, gathers what every step would find,
// asks each of them what it would do, and changes nothing: no journal
// write, no hold, no move.  An updater that lost track (it was restarted,
// or a step's outcome was not seen) asks this instead of guessing from the
// journal's text.

#include <optional>
#include <string>
#include <string_view>

#include "commands/commands.h"
#include "commands/decision.h"
#include "commands/facts.h"
#include "fail.h"
#include "journal/swap_record.h"

namespace {

using Value = std::optional<std::string_view>;

// Shown for a field the journal does not record.  No probe outcome and no
// printed value can read the same: a recorded "-" is escaped.
constexpr const char* kMissing = "-";

// A recorded value as the line shows it: escaped as a field, so that the
// line splits on spaces and every \xNN in it means one byte.
std::string shown(Value value) {
  if (!value) return kMissing;
  if (*value == kMissing) return "\\x2d";
  std::string out;
  append_escaped(out, *value, {.spaces_and_backslashes = true});
  return out;
}

}  // namespace

void cmd_status(const char* journal_path, const std::optional<Refusal>& place_refused) {
  static JournalTable table;
  journal_read(table, journal_path);
  static Facts facts;
  gather(facts, table, journal_path, kReadAll);
  const NextStep next = decide_next(facts, place_refused);
  // The versions, then what a rollback would do, as fields of their own
  // after the ones of earlier versions: the prepare line that also shows
  // the versions cannot be split where a version holds a space.
  print_status(
      "status: phase=%s pending=%s dest=%s staged=%s backup=%s leftover=%s next=%s old=%s new=%s "
      "rollback=%s",
      shown(journal_get(table, key::kPhase)).c_str(),
      shown(journal_get(table, key::kPending)).c_str(), who_is_at(facts, kDestSlot),
      who_is_at(facts, kStagedSlot), who_is_at(facts, kBackupSlot), who_is_at(facts, kLeftoverSlot),
      next.next, shown(journal_get(table, key::kOldVersion)).c_str(),
      shown(journal_get(table, key::kNewVersion)).c_str(), next.rollback);
}
