// What each step and recover would do, decided from a run's facts alone
// (facts.h), before anything moves: where a step needs each build, what it
// checks and in which order, and what it refuses with.  (What a step checks
// after its own move is road.h's.)  The steps and recover carry out their
// own answer; status asks every one of them, so it never names a step that
// would refuse and never hides one that would run.
//
// The rule behind the identity checks: a step checks the build it installs
// (swap the new build, rollback the previous one), and needs nothing from a
// build it sets aside or leaves where it is: that build is known by its
// recorded volume and inode number, and what it says of itself is held
// against the record only when it can be read.  A damaged build, the very
// reason to roll back, never blocks the way back.
#pragma once

#include <cstdint>
#include <optional>

#include "commands/facts.h"
#include "fail.h"

// A step's answer: none refused, or the refusal it ends with.
struct Verdict {
  std::optional<Refusal> refused;
  // The recorded name whose entry the refusal is about, where it is about
  // one (kSlots otherwise): a stray entry at a name the road moves a build
  // to is the updater's to move away.
  Slot at = kSlots;
  // The staged build is not the one prepare recorded (another download
  // in its place, or a damaged one): nothing has moved, so the update can
  // be abandoned and prepared again.
  bool download_changed = false;
};

Verdict decide_swap(const Facts& facts);
Verdict decide_backup(const Facts& facts);
Verdict decide_rollback(const Facts& facts);

// What recover does, once it may.
enum class Recovery {
  closed,               // the journal is closed: report it, nothing else
  previous_to_backup,   // N1: the staged path holds the previous build; move it to the backup
  backup_finalized,     // N2: the previous build is at the backup name already
  set_aside_done,       // P1: the failed build is at the leftover name already
  set_aside,            // P2: move the failed build from the backup to the leftover name
  exchange_never_made,  // P3: the previous build is installed, the download still staged
};

struct RecoverPlan {
  Verdict verdict;
  Recovery action = Recovery::closed;
  bool stamp_backup = false;  // N2: the backup step may have stopped before its stamp
  // The device number the volume came back with, when recover takes the
  // volume back (it records it with the phase).
  std::optional<std::int32_t> new_dev;
};
RecoverPlan decide_recover(const Facts& facts);

// What a recorded name holds, as status shows it: "previous", "new",
// "absent", "other", or "-" when the journal does not record what is
// needed to tell.
const char* who_is_at(const Facts& facts, Slot slot);

// status's two answers: the step to run next, and what a rollback would do
// now ("ready", "blocked" by an entry at the leftover name, or "refused").
struct NextStep {
  const char* next;
  const char* rollback;
};
// `place_refused`: what every run that writes the journal would be refused
// for at the journal's own place (none when they get past it).
NextStep decide_next(Facts& facts, const std::optional<Refusal>& place_refused);
