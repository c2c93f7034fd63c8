// What a run finds before it decides anything: the recorded names, whether
// they pass the path policy inside one app directory, what lies under each,
// and what the builds there say of themselves.  Gathering changes nothing on
// disk; the decisions (decision.h) are made from these facts alone, so that
// status can ask what every step would do and each step does what it was
// told.
#pragma once

#include <cerrno>
#include <optional>
#include <string>

#include "fail.h"
#include "info_plist/bundle_value.h"
#include "journal/journal.h"
#include "moves/moves.h"

// The four recorded names, in the order every check takes them.
enum Slot : int { kDestSlot, kStagedSlot, kBackupSlot, kLeftoverSlot, kSlots };

// One recorded name as the run found it.
struct Seen {
  const char* path = nullptr;  // as recorded (possibly empty); null when the key is absent
  std::string name;            // its last component, the name the moves use
  // Why the name may not be used: the path policy, or a directory that is
  // not the app directory.  Then it was looked at by its path only.
  std::optional<Refusal> refused;
  int probe_error = ENOENT;  // 0: a directory, of identity `id`; else why not
  DirIdentity id{};
  int present_error = ENOENT;  // 0: an entry of any kind is there
  bool read = false;           // its Info dictionary was read for `identifier`, `version`
  OwnedText identifier;
  OwnedText version;
  // When it was made, as the journal records a build's birth (empty when
  // the file system keeps none); taken where the run asks for births.
  std::string birth;
};

// Whether the journal records a path under the name (an empty one records
// none).
inline bool recorded(const Seen& seen) { return seen.path != nullptr && *seen.path != '\0'; }

// The facts of one run.  The names that pass their checks lie in the app
// directory `app`, open for the whole run, unless `app_refused` says why it
// could not be opened.
struct Facts {
  const JournalTable* table = nullptr;
  const char* journal_path = nullptr;
  std::optional<Refusal> app_refused;
  AppDir app;
  Seen at[kSlots];
  // Names to be taken as holding nothing, a bit per Slot: status asks what a
  // step would do once a stray entry were moved away.
  unsigned assumed_absent = 0;
};

// The identifier and short version of the bundle `name` of the app
// directory, read only while it is the directory `id` that was probed (no
// value otherwise).
BundleValues values_at(const AppDir& app, const char* name, const DirIdentity& id);

// What the decisions see at `slot`: the name as found, or as if nothing
// were there.
const Seen& seen(const Facts& facts, Slot slot);

// Which names' Info dictionaries a run reads: a bit per Slot.  A name is
// read only when a directory lies there.
using ReadMask = unsigned;
inline constexpr ReadMask read_of(Slot slot) { return 1u << slot; }
// The birth times too, of every name read: what recover needs to take back
// a volume that came back under another device number.
inline constexpr ReadMask kReadBirths = 1u << kSlots;
inline constexpr ReadMask kReadAll = ((1u << kSlots) - 1) | kReadBirths;

// Gathers the facts for the journal read into `table`: each recorded name
// is held to the path policy against the recorded app directory ("parent",
// or dest's own directory when the journal records none), the app directory
// is opened once and every name's directory is checked to be it, and each
// name is probed relative to it.  Changes nothing.
void gather(Facts& facts, const JournalTable& table, const char* journal_path, ReadMask reads);

// The first refusal of the names a step relies on, in the order dest,
// staged, backup, leftover: those in `required` (a bit per Slot) even when
// empty, the others where the journal records them; then the app
// directory's.
std::optional<Refusal> names_refused(const Facts& facts, unsigned required);
