#include "commands/decision.h"

#include <cstring>
#include <span>
#include <string_view>

#include "checks/dir_identity.h"
#include "journal/swap_record.h"

namespace {

// ---------------------------------------------------------------------------
// What the journal records

const char* text(const Facts& f, const char* key) { return journal_text(*f.table, key); }

// The keys each step requires.
constexpr const char* kSwapKeys[] = {key::kDest, key::kStaged,      key::kBundleId,
                                     key::kDev,  key::kPreviousIno, key::kNewIno};
constexpr const char* kBackupKeys[] = {key::kDest, key::kStaged,      key::kBackup, key::kBundleId,
                                       key::kDev,  key::kPreviousIno, key::kNewIno};
constexpr const char* kRollbackKeys[] = {key::kDest,        key::kBackup,   key::kLeftover,
                                         key::kParent,      key::kBundleId, key::kDev,
                                         key::kPreviousIno, key::kNewIno};
constexpr const char* kRecoverKeys[] = {key::kDest,        key::kStaged,   key::kBackup,
                                        key::kParent,      key::kBundleId, key::kDev,
                                        key::kPreviousIno, key::kNewIno};

std::optional<Refusal> missing_keys(const Facts& f, std::span<const char* const> keys) {
  for (const char* key : keys) {
    if (text(f, key) == nullptr) return refusal("journal %s is incomplete", f.journal_path);
  }
  return std::nullopt;
}

bool is_phase(const char* value, const char* phase_name) {
  return value != nullptr && std::strcmp(value, phase_name) == 0;
}

bool closed(const Facts& f) {
  const char* phase_value = text(f, key::kPhase);
  return is_phase(phase_value, phase::kCommitted) || is_phase(phase_value, phase::kAbandoned);
}

// ---------------------------------------------------------------------------
// Answers

Verdict refused(Refusal r, Slot at = kSlots) { return {std::move(r), at, false}; }
Verdict refused(std::optional<Refusal> r, Slot at = kSlots) { return {std::move(r), at, false}; }

// ---------------------------------------------------------------------------
// What a build says of itself

void require_read(const Seen& s) {
  if (!s.read) bug("the Info dictionary at %s was needed but not read", s.path);
}

// The build this step installs: it must say it is the recorded edition.
std::optional<Refusal> installs(const Seen& s, const char* bundle_id) {
  require_read(s);
  if (!s.identifier) return refusal("cannot read bundle identity at %s", s.path);
  // Byte for byte: an identifier that differs only in case is another edition.
  if (std::strcmp(s.identifier.get(), bundle_id) != 0) {
    return refusal("bundle at %s has identifier %s, expected %s", s.path, s.identifier.get(),
                   bundle_id);
  }
  return std::nullopt;
}

// A build this step leaves where it is or sets aside: its recorded volume
// and inode number prove which build it is.  What it says of itself is
// held against the record only where it can be read: a build that names
// another edition is refused, a damaged one is not.
std::optional<Refusal> keeps(const Seen& s, const char* bundle_id) {
  require_read(s);
  if (s.identifier && std::strcmp(s.identifier.get(), bundle_id) != 0) {
    return refusal("bundle at %s has identifier %s, expected %s", s.path, s.identifier.get(),
                   bundle_id);
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// The names a later move of the road needs free.  A move never replaces
// what lies at its target, so an entry there would stop the road half-way:
// it is refused before anything is written or moved.  A name the journal
// does not record is skipped.

std::optional<Refusal> backup_free(const Seen& s) {
  if (!recorded(s) || s.present_error == ENOENT) return std::nullopt;
  if (s.present_error == 0) return refusal("backup path %s already exists", s.path);
  return refusal("cannot stat backup path %s: %s", s.path, std::strerror(s.present_error));
}

std::optional<Refusal> leftover_free(const Seen& s) {
  if (!recorded(s) || s.present_error == ENOENT) return std::nullopt;
  if (s.present_error == 0) return refusal("leftover path %s already exists", s.path);
  return refusal("cannot stat leftover path %s: %s", s.path, std::strerror(s.present_error));
}

constexpr unsigned slots(std::initializer_list<Slot> list) {
  unsigned mask = 0;
  for (Slot slot : list) mask |= 1u << slot;
  return mask;
}

// The checks that swap and backup begin with: the journal's keys, then the
// recorded names.
std::optional<Refusal> step_start(const Facts& f, std::span<const char* const> keys,
                                  unsigned required_names) {
  if (auto r = missing_keys(f, keys)) return r;
  return names_refused(f, required_names);
}

// One recorded name and the build a step expects there, with the messages of
// its two refusals, each naming the path.
struct ExpectedAt {
  Slot slot;
  const char* ino_key;  // the recorded inode number of the build expected there
  PathMessage not_a_directory;
  PathMessage holds_other;
};

// The disk checks a step begins with: `a` and `b` are directories, both on
// the recorded volume (else `volume_changed`), and each holds the build the
// step expects there.  The volume first: a different inode number then means
// a different directory on the recorded volume.
Verdict builds_where_expected(const Facts& f, const ExpectedAt& a, const ExpectedAt& b,
                              const char* volume_changed) {
  const Seen& at_a = seen(f, a.slot);
  const Seen& at_b = seen(f, b.slot);
  // The refusal of dest is about the installed build, never a stray entry.
  const auto about = [](Slot slot) { return slot == kDestSlot ? kSlots : slot; };
  if (at_a.probe_error != 0)
    return refused(refusal_naming(a.not_a_directory, at_a.path), about(a.slot));
  if (at_b.probe_error != 0)
    return refused(refusal_naming(b.not_a_directory, at_b.path), about(b.slot));
  const char* dev = text(f, key::kDev);
  if (!same_volume(dev, at_a.id) || !same_volume(dev, at_b.id)) {
    return refused(refusal("%s", volume_changed));
  }
  if (!same_directory(text(f, a.ino_key), at_a.id)) {
    return refused(refusal_naming(a.holds_other, at_a.path), about(a.slot));
  }
  if (!same_directory(text(f, b.ino_key), at_b.id)) {
    return refused(refusal_naming(b.holds_other, at_b.path), about(b.slot));
  }
  return {};
}

// ---------------------------------------------------------------------------
// Recover's re-identification of a volume that came back under another
// device number.

// Where a build says what it is, it says what was recorded.
bool not_contradicted(const OwnedText& found, const char* recorded) {
  return !found || recorded == nullptr || std::strcmp(found.get(), recorded) == 0;
}

// Whether the directory `s`, found by a recorded inode number on a volume
// that came back under another device number, is the recorded build: it was
// made when that build was (a volume made the same way holds directories of
// the same inode numbers, never of the same birth), and what it says of
// itself, where it can be read, is the recorded edition and version.
bool is_recorded_build(const Facts& f, const Seen& s, const char* birth_key,
                       const char* version_key) {
  require_read(s);
  const char* recorded_birth = text(f, birth_key);
  return recorded_birth != nullptr && !s.birth.empty() && s.birth == recorded_birth &&
         not_contradicted(s.identifier, text(f, key::kBundleId)) &&
         not_contradicted(s.version, text(f, version_key));
}

// Device numbers are handed out when a volume is mounted: after a restart,
// or a disk attached again in another order, the same volume can come back
// under another number.  The steps keep refusing that; recovery alone takes
// the volume back, and only with proof that nothing but the number has
// changed: the app directory and every directory under the four names lie
// on dest's device, and both builds are there under names of the road, each
// by its recorded inode number and proved the recorded build by its birth
// time.  A journal that records no birth times (an older one, or a file
// system that keeps none) proves nothing: its volume is never taken back.
std::optional<std::int32_t> reidentified_dev(const Facts& f) {
  const std::int32_t dev = seen(f, kDestSlot).id.dev;
  if (f.app.id.dev != dev) return std::nullopt;
  const char* previous_ino = text(f, key::kPreviousIno);
  const char* new_ino = text(f, key::kNewIno);
  const Seen* previous_at = nullptr;
  const Seen* new_at = nullptr;
  for (int slot = 0; slot < kSlots; ++slot) {
    const Seen& s = seen(f, static_cast<Slot>(slot));
    if (!recorded(s) || s.probe_error != 0) continue;
    if (s.id.dev != dev) return std::nullopt;
    if (new_at == nullptr && same_directory(new_ino, s.id)) {  // dest's order below
      new_at = &s;
    } else if (previous_at == nullptr && same_directory(previous_ino, s.id)) {
      previous_at = &s;
    }
  }
  if (previous_at == nullptr || new_at == nullptr ||
      !is_recorded_build(f, *previous_at, key::kPreviousBirth, key::kOldVersion) ||
      !is_recorded_build(f, *new_at, key::kNewBirth, key::kNewVersion)) {
    return std::nullopt;
  }
  return dev;
}

// ---------------------------------------------------------------------------
// What a name holds, for status

bool holds(const Facts& f, Slot slot, const char* who) {
  return std::strcmp(who_is_at(f, slot), who) == 0;
}

// The phase recorded with nothing pending, and every build where that phase
// puts it.
bool at_rest(const Facts& f, const BuildsAt*& row) {
  const char* pending_value = text(f, key::kPending);
  row = builds_at(text(f, key::kPhase) != nullptr ? text(f, key::kPhase) : "");
  if (row == nullptr || pending_value == nullptr || *pending_value != '\0') return false;
  const char* expected[kSlots] = {row->dest, row->staged, row->backup, row->leftover};
  for (int slot = 0; slot < kSlots; ++slot) {
    if (expected[slot] != nullptr && !holds(f, static_cast<Slot>(slot), expected[slot])) {
      return false;
    }
  }
  return true;
}

// Whether `v` refuses only for an entry at the backup or leftover name that
// is not a build of this update, such that the step would run once that
// entry were moved away.
template <typename Decide>
bool blocked(Facts& f, const Verdict& v, Decide decide) {
  if (!v.refused || (v.at != kBackupSlot && v.at != kLeftoverSlot)) return false;
  if ((f.assumed_absent & (1u << v.at)) != 0) return false;
  if (holds(f, v.at, build::kNew) || holds(f, v.at, build::kPrevious)) return false;
  const unsigned before = f.assumed_absent;
  f.assumed_absent |= 1u << v.at;
  const Verdict after = decide(f);
  const bool runs = !after.refused || blocked(f, after, decide);
  f.assumed_absent = before;
  return runs;
}

}  // namespace

Verdict decide_swap(const Facts& f) {
  if (auto r = step_start(f, kSwapKeys, slots({kDestSlot, kStagedSlot}))) {
    return refused(std::move(r));
  }
  if (Verdict v = builds_where_expected(
          f,
          {kDestSlot, key::kPreviousIno, "dest %s is not a directory",
           "refusing exchange: dest %s no longer holds the prepared bundle"},
          {kStagedSlot, key::kNewIno, "staged %s is not a directory",
           "refusing exchange: staged %s no longer holds the prepared bundle"},
          "refusing exchange: volume changed since prepare");
      v.refused) {
    return v;
  }
  const Seen& dest = seen(f, kDestSlot);
  const Seen& staged = seen(f, kStagedSlot);
  const char* bundle_id = text(f, key::kBundleId);
  if (auto r = keeps(dest, bundle_id)) return refused(std::move(r));
  // The build swap installs is the one prepare recorded: its edition, and
  // the version the journal claims it installs.  A second download into the
  // same name, or a half-extracted one, is refused before anything moves.
  if (auto r = installs(staged, bundle_id)) {
    return {std::move(r), kStagedSlot, true};
  }
  if (const char* new_version = text(f, key::kNewVersion)) {
    if (!staged.version) {
      return {refusal("cannot read bundle version at %s", staged.path), kStagedSlot, true};
    }
    if (std::strcmp(staged.version.get(), new_version) != 0) {
      return {refusal("refusing swap: staged bundle %s is version %s, prepared as %s", staged.path,
                      staged.version.get(), new_version),
              kStagedSlot, true};
    }
  }
  // Once exchanged, the previous build can only go on to the backup name
  // and, on a rollback, the new one to the leftover name: both must be free
  // before the road is started.
  if (auto r = backup_free(seen(f, kBackupSlot))) return refused(std::move(r), kBackupSlot);
  if (auto r = leftover_free(seen(f, kLeftoverSlot))) return refused(std::move(r), kLeftoverSlot);
  return {};
}

Verdict decide_backup(const Facts& f) {
  if (auto r = step_start(f, kBackupKeys, slots({kDestSlot, kStagedSlot, kBackupSlot}))) {
    return refused(std::move(r));
  }
  if (Verdict v =
          builds_where_expected(f,
                                {kDestSlot, key::kNewIno, "dest %s is not a directory",
                                 "refusing backup: dest %s does not hold the new bundle"},
                                {kStagedSlot, key::kPreviousIno, "staged %s is not a directory",
                                 "refusing backup: staged %s does not hold the previous bundle"},
                                "refusing backup: volume changed since prepare");
      v.refused) {
    return v;
  }
  const Seen& dest = seen(f, kDestSlot);
  const Seen& staged = seen(f, kStagedSlot);
  const char* bundle_id = text(f, key::kBundleId);
  // Backup installs nothing: the new build stays installed and the previous
  // one is moved to its backup name.  Rollback checks the previous build
  // when it installs it again.
  if (auto r = keeps(dest, bundle_id)) return refused(std::move(r));
  if (auto r = keeps(staged, bundle_id)) return refused(std::move(r), kStagedSlot);
  // The rename must find its target free, and a rollback later needs the
  // leftover name: refused now, the update can still be rolled forward or
  // closed; refused after the rename, it could do neither.
  if (auto r = backup_free(seen(f, kBackupSlot))) return refused(std::move(r), kBackupSlot);
  if (auto r = leftover_free(seen(f, kLeftoverSlot))) return refused(std::move(r), kLeftoverSlot);
  return {};
}

Verdict decide_rollback(const Facts& f) {
  if (auto r = missing_keys(f, kRollbackKeys)) {
    return refused(std::move(r));
  }
  if (*text(f, key::kLeftover) == '\0') {
    return refused(refusal("journal %s has no leftover path", f.journal_path));
  }
  if (auto r = names_refused(f, slots({kDestSlot, kBackupSlot, kLeftoverSlot}))) {
    return refused(std::move(r));
  }
  if (Verdict v =
          builds_where_expected(f,
                                {kDestSlot, key::kNewIno, "dest %s is not a directory",
                                 "refusing rollback: dest %s does not hold the new bundle"},
                                {kBackupSlot, key::kPreviousIno, "backup %s is not a directory",
                                 "refusing rollback: backup %s does not hold the previous bundle"},
                                "refusing rollback: volume changed since prepare");
      v.refused) {
    return v;
  }
  const Seen& dest = seen(f, kDestSlot);
  const Seen& backup = seen(f, kBackupSlot);
  const char* bundle_id = text(f, key::kBundleId);
  // The new build is set aside whatever it says of itself (its damage may be
  // why it is rolled back); the previous build is installed again, so it
  // must still say it is the recorded edition.
  if (auto r = keeps(dest, bundle_id)) return refused(std::move(r));
  if (auto r = installs(backup, bundle_id)) return refused(std::move(r), kBackupSlot);
  // The set-aside that ends the rollback must find the leftover name free:
  // once the builds are exchanged back, only that move completes the road.
  if (auto r = leftover_free(seen(f, kLeftoverSlot))) return refused(std::move(r), kLeftoverSlot);
  return {};
}

RecoverPlan decide_recover(const Facts& f) {
  RecoverPlan plan;
  if (closed(f)) return plan;
  const auto refuse = [&plan](Refusal r, Slot at = kSlots) {
    plan.verdict = refused(std::move(r), at);
    return plan;
  };
  if (auto r = missing_keys(f, kRecoverKeys)) {
    return refuse(*std::move(r));
  }
  // Every recorded name passes the policy before anything on disk is looked
  // at.  The app directory it is checked against is recorded in the same
  // journal, so this keeps a damaged record from moving anything outside
  // one directory and under other names than this updater's own; that the
  // record itself was written by nobody else is the journal reader's check.
  if (auto r = names_refused(f, slots({kDestSlot, kStagedSlot, kBackupSlot}))) {
    return refuse(*std::move(r));
  }

  const Seen& dest = seen(f, kDestSlot);
  const Seen& staged = seen(f, kStagedSlot);
  const Seen& backup = seen(f, kBackupSlot);
  const Seen& leftover = seen(f, kLeftoverSlot);
  const char* bundle_id = text(f, key::kBundleId);
  const char* previous_ino = text(f, key::kPreviousIno);
  const char* new_ino = text(f, key::kNewIno);
  if (dest.probe_error != 0) {
    return refuse(refusal("refusing recovery: dest %s is not a directory", dest.path));
  }
  std::int32_t dev = recorded_dev(text(f, key::kDev));
  if (dest.id.dev != dev) {
    plan.new_dev = reidentified_dev(f);
    if (!plan.new_dev) {
      return refuse(refusal("refusing recovery: dest %s moved to another volume", dest.path));
    }
    dev = *plan.new_dev;
  }
  // Recover never installs a build: whichever is at dest stays there.
  if (auto r = keeps(dest, bundle_id)) return refuse(*std::move(r));

  if (same_directory(new_ino, dest.id)) {
    // Dest holds the new build: the previous one is at staged or backup.
    if (backup.present_error != 0) {
      // The staged path is probed without a presence test first, so a
      // missing previous build is named by both of its possible places.
      if (staged.probe_error != 0) {
        return refuse(refusal("refusing recovery: previous bundle is missing from both %s and %s",
                              staged.path, backup.path));
      }
      if (staged.id.dev != dev) {
        return refuse(
            refusal("refusing recovery: staged path %s moved to another volume", staged.path));
      }
      if (!same_directory(previous_ino, staged.id)) {
        return refuse(
            refusal("refusing recovery: staged path %s holds an unexpected bundle", staged.path));
      }
      if (auto r = keeps(staged, bundle_id)) return refuse(*std::move(r));
      // The backup step's move, with the backup step's check: a rollback
      // later needs the leftover name free.
      if (auto r = leftover_free(leftover)) return refuse(*std::move(r), kLeftoverSlot);
      plan.action = Recovery::previous_to_backup;
      return plan;
    }
    if (backup.probe_error != 0) {
      return refuse(refusal("refusing recovery: backup path %s is not a directory", backup.path),
                    kBackupSlot);
    }
    if (backup.id.dev != dev) {
      return refuse(
          refusal("refusing recovery: backup path %s moved to another volume", backup.path),
          kBackupSlot);
    }
    if (!same_directory(previous_ino, backup.id)) {
      return refuse(
          refusal("refusing recovery: backup path %s holds an unexpected bundle", backup.path),
          kBackupSlot);
    }
    // Only a finished backup step has stamped the backup for sure.
    const char* pending_value = text(f, key::kPending);
    plan.stamp_backup = !is_phase(text(f, key::kPhase), phase::kBackupFinalized) ||
                        (pending_value != nullptr && *pending_value != '\0');
    plan.action = Recovery::backup_finalized;
    return plan;
  }

  if (!same_directory(previous_ino, dest.id)) {
    return refuse(refusal("refusing recovery: dest %s holds neither recorded bundle", dest.path));
  }
  // Dest holds the previous build: the new one is at leftover or backup, or
  // the exchange never happened.
  if (recorded(leftover) && leftover.present_error == 0) {
    if (leftover.probe_error != 0) {
      return refuse(
          refusal("refusing recovery: leftover path %s is not a directory", leftover.path),
          kLeftoverSlot);
    }
    if (leftover.id.dev != dev) {
      return refuse(
          refusal("refusing recovery: leftover path %s moved to another volume", leftover.path),
          kLeftoverSlot);
    }
    if (!same_directory(new_ino, leftover.id)) {
      return refuse(
          refusal("refusing recovery: leftover path %s holds an unexpected bundle", leftover.path),
          kLeftoverSlot);
    }
    plan.action = Recovery::set_aside_done;
    return plan;
  }
  if (backup.present_error == 0) {
    if (backup.probe_error != 0) {
      return refuse(refusal("refusing recovery: backup path %s is not a directory", backup.path),
                    kBackupSlot);
    }
    if (backup.id.dev != dev) {
      return refuse(
          refusal("refusing recovery: backup path %s moved to another volume", backup.path),
          kBackupSlot);
    }
    if (!same_directory(new_ino, backup.id)) {
      return refuse(
          refusal("refusing recovery: backup path %s holds an unexpected bundle", backup.path),
          kBackupSlot);
    }
    if (!recorded(leftover)) {
      return refuse(refusal("journal %s has no leftover path", f.journal_path));
    }
    plan.action = Recovery::set_aside;
    return plan;
  }
  // Nothing of the new build under the names a move puts it: "prepared" is
  // true only while the download still waits at the staged path.  If it was
  // moved away (after prepare, or as the failed build after a finished
  // rollback), recording "prepared" would rewrite history and send the
  // updater to a swap that cannot run; the journal is left as it is.
  if (staged.probe_error != 0) {
    return refuse(
        refusal("refusing recovery: new bundle is missing from staged path %s", staged.path),
        kStagedSlot);
  }
  if (staged.id.dev != dev) {
    return refuse(refusal("refusing recovery: staged path %s moved to another volume", staged.path),
                  kStagedSlot);
  }
  if (!same_directory(new_ino, staged.id)) {
    return refuse(
        refusal("refusing recovery: staged path %s holds an unexpected bundle", staged.path),
        kStagedSlot);
  }
  if (auto r = keeps(staged, bundle_id)) return refuse(*std::move(r), kStagedSlot);
  plan.action = Recovery::exchange_never_made;
  return plan;
}

const char* who_is_at(const Facts& f, Slot slot) {
  const Seen& s = seen(f, slot);
  if (!recorded(s)) return "-";
  if (s.probe_error == 0) {
    const char* dev = text(f, key::kDev);
    const char* previous_ino = text(f, key::kPreviousIno);
    const char* new_ino = text(f, key::kNewIno);
    if (dev == nullptr || previous_ino == nullptr || new_ino == nullptr) return "-";
    if (!same_volume(dev, s.id)) return "other";
    // The order in which recover classifies dest, should a record ever name
    // one directory as both builds.
    if (same_directory(new_ino, s.id)) return build::kNew;
    if (same_directory(previous_ino, s.id)) return build::kPrevious;
    return "other";
  }
  // A failed look that leaves no doubt that nothing is there (no such
  // entry, or a directory on the way that is not one) is "absent"; any
  // other entry, or a name that cannot be examined, is "other".
  if (s.present_error == 0) return "other";
  return s.present_error == ENOENT || s.present_error == ENOTDIR ? "absent" : "other";
}

NextStep decide_next(Facts& f, const std::optional<Refusal>& place_refused) {
  // Every run that writes the journal would be refused at its place, the
  // next update's prepare after a closed journal included: nothing can go
  // on until a person has put it right.
  if (place_refused) return {"alert", "refused"};
  const Verdict rollback = decide_rollback(f);
  const char* rollback_answer = !rollback.refused                       ? "ready"
                                : blocked(f, rollback, decide_rollback) ? "blocked"
                                                                        : "refused";
  const auto answer = [rollback_answer](const char* next) {
    return NextStep{next, rollback_answer};
  };
  if (closed(f)) return answer("none");

  const auto decide_recover_verdict = [](const Facts& facts) {
    return decide_recover(facts).verdict;
  };
  const BuildsAt* row = nullptr;
  if (at_rest(f, row)) {
    // The road's own next step, if it runs.  Recover is no other way on
    // here: it would record the phase the journal already shows, or make
    // the next step's own move with that step's checks (after swap).
    const auto step = [&](const char* name, Verdict (*decide)(const Facts&)) {
      const Verdict v = decide(f);
      if (!v.refused) return answer(name);
      if (blocked(f, v, decide)) return answer("blocked");
      // Nothing has moved yet and the download is not what was prepared:
      // give the update up and prepare it again.
      if (v.download_changed) return answer("abandon");
      return answer("alert");
    };
    if (is_phase(row->phase, phase::kPrepared)) return step("swap", decide_swap);
    if (is_phase(row->phase, phase::kSwapped)) return step("backup", decide_backup);
    if (is_phase(row->phase, phase::kBackupFinalized)) {
      return answer(rollback.refused ? "commit" : "commit-or-rollback");
    }
    // The rollback's set-aside is owed: only recover completes it.
    if (is_phase(row->phase, phase::kRolledBack)) return step("recover", decide_recover_verdict);
    return answer("abandon");  // failed-set-aside: the rollback is complete
  }

  const Verdict recover = decide_recover_verdict(f);
  if (!recover.refused) return answer("recover");
  // A step stopped after its marker and before its move starts again from
  // the top: it checks for itself where the builds are.  Where recover
  // cannot finish it (a journal without a key only recover needs), the step
  // run again is the way on.
  if (const char* pending_value = text(f, key::kPending)) {
    if (is_phase(pending_value, pending::kSwap) && !decide_swap(f).refused) return answer("swap");
    if (is_phase(pending_value, pending::kBackup) && !decide_backup(f).refused) {
      return answer("backup");
    }
    if (is_phase(pending_value, pending::kRollback) && !rollback.refused) return answer("rollback");
  }
  // The previous build is installed and the new one is under none of the
  // names (the download, or the failed build after a rollback, was moved
  // away): nothing is left to finish, abandon closes the update.
  const bool new_anywhere = holds(f, kStagedSlot, build::kNew) ||
                            holds(f, kBackupSlot, build::kNew) ||
                            holds(f, kLeftoverSlot, build::kNew);
  // (Only where recover could look at the names: a journal that lacks
  // them, or names refused by the path policy, is damaged.)
  const bool names_known = !missing_keys(f, kRecoverKeys) &&
                           !names_refused(f, slots({kDestSlot, kStagedSlot, kBackupSlot}));
  if (names_known && holds(f, kDestSlot, build::kPrevious) && !new_anywhere) {
    return answer("abandon");
  }
  if (blocked(f, recover, decide_recover_verdict)) return answer("blocked");
  return answer("alert");
}
