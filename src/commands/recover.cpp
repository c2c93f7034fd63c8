#include <cstdio>
#include <cstring>

#include "checks/build_fingerprint.h"
#include "checks/bundle_identity.h"
#include "checks/dir_identity.h"
#include "checks/path_policy.h"
#include "commands/commands.h"
#include "commands/step_checks.h"
#include "fail.h"
#include "journal/swap_record.h"

namespace {

// The refusals of a name that holds a directory, where recovery expects a
// recorded build, each message naming the path.
struct Refusals {
  PathMessage other_volume;
  PathMessage holds_other;
};

// The directory `id` found at `path` lies on the recorded volume and is the
// build `ino`, or the run ends with the matching refusal.
void expect_build(const char* path, const DirIdentity& id, const char* dev, const char* ino,
                  const Refusals& m) {
  if (!same_volume(dev, id)) fail_naming(m.other_volume, path);
  if (!same_directory(ino, id)) fail_naming(m.holds_other, path);
}

constexpr Refusals kAtStaged = {
    .other_volume = "refusing recovery: staged path %s moved to another volume",
    .holds_other = "refusing recovery: staged path %s holds an unexpected bundle"};
constexpr Refusals kAtBackup = {
    .other_volume = "refusing recovery: backup path %s moved to another volume",
    .holds_other = "refusing recovery: backup path %s holds an unexpected bundle"};
constexpr Refusals kAtLeftover = {
    .other_volume = "refusing recovery: leftover path %s moved to another volume",
    .holds_other = "refusing recovery: leftover path %s holds an unexpected bundle"};

// A directory at the backup name where recovery expects the build `ino`.
void expect_build_at_backup(const char* backup, const char* dev, const char* ino) {
  expect_build(backup,
               probe_or_fail(backup, "refusing recovery: backup path %s is not a directory"), dev,
               ino, kAtBackup);
}

// Device numbers are handed out when a volume is mounted: after a restart,
// or a disk attached again in another order, the same volume can come back
// under another number.  The steps keep refusing that; recovery alone takes
// the volume back, and only when nothing but the number has changed: the app
// directory and every directory under the four names lie on dest's device,
// and both builds are there under names of the road, each by its recorded
// inode number and proved the recorded build by what same_builds_as_recorded
// compares (a volume made the same way holds directories of the same inode
// numbers, and the same identifier).  The new number is set in
// the table, so it reaches the disk with the phase that recovery records,
// and the text returned is what the rest of the run compares with.  Anything
// less is refused as a moved dest, before anything is written.
const char* reidentify_volume(JournalTable& table, const char* dest, const DirIdentity& at_dest,
                              const char* leftover) {
  const char* previous_ino = required_value(table, key::kPreviousIno);
  const char* new_ino = required_value(table, key::kNewIno);
  DirIdentity id{};
  bool one_device =
      probe_dir(required_value(table, key::kParent), id) == 0 && id.dev == at_dest.dev;
  const char* previous_at = nullptr;
  const char* new_at = nullptr;
  const char* const names[] = {dest, required_value(table, key::kStaged),
                               required_value(table, key::kBackup), leftover};
  for (const char* name : names) {
    if (name == nullptr) continue;
    if (name == dest) {
      id = at_dest;
    } else if (probe_dir(name, id) != 0) {
      continue;  // nothing there that could be a build; the cases below judge it
    }
    if (id.dev != at_dest.dev) {
      one_device = false;
    } else if (new_at == nullptr && same_directory(new_ino, id)) {  // dest's order below
      new_at = name;
    } else if (previous_at == nullptr && same_directory(previous_ino, id)) {
      previous_at = name;
    }
  }
  if (!one_device || previous_at == nullptr || new_at == nullptr ||
      !same_builds_as_recorded(table, previous_at, new_at)) {
    fail("refusing recovery: dest %s moved to another volume", dest);
  }
  char dev_text[kNumberMax];
  std::snprintf(dev_text, sizeof dev_text, "%lld", static_cast<long long>(at_dest.dev));
  journal_set(table, key::kDev, dev_text);
  return required_value(table, key::kDev);
}

}  // namespace

void cmd_recover(const char* journal_path) {
  static JournalTable table;
  journal_read(table, journal_path);

  const char* phase_value = journal_text(table, key::kPhase);
  if (phase_value != nullptr && (std::strcmp(phase_value, phase::kCommitted) == 0 ||
                                 std::strcmp(phase_value, phase::kAbandoned) == 0)) {
    print_status("recovered: journal is closed (%s)", phase_value);
    return;
  }

  static const char* const kRequired[] = {key::kDest,        key::kStaged,   key::kBackup,
                                          key::kParent,      key::kBundleId, key::kDev,
                                          key::kPreviousIno, key::kNewIno,   nullptr};
  require_keys(table, journal_path, kRequired);
  const char* dest = required_value(table, key::kDest);
  const char* staged = required_value(table, key::kStaged);
  const char* backup = required_value(table, key::kBackup);
  const char* parent = required_value(table, key::kParent);
  const char* bundle_id = required_value(table, key::kBundleId);
  const char* dev = required_value(table, key::kDev);
  const char* previous_ino = required_value(table, key::kPreviousIno);
  const char* new_ino = required_value(table, key::kNewIno);
  const char* leftover = optional_value(table, key::kLeftover);

  // Every recorded name passes the policy before anything on disk is looked
  // at.  The app directory it is checked against is recorded in the same
  // journal, so this keeps a damaged record from moving anything outside
  // one directory and under other names than this updater's own; that the
  // record itself was written by nobody else is the journal reader's check.
  validate_recorded_names({.dest = dest, .staged = staged, .backup = backup, .leftover = leftover},
                          parent);

  DirIdentity at_dest = probe_or_fail(dest, "refusing recovery: dest %s is not a directory");
  if (!same_volume(dev, at_dest)) dev = reidentify_volume(table, dest, at_dest, leftover);
  check_bundle_id(dest, bundle_id);

  if (same_directory(new_ino, at_dest)) {
    // Dest holds the new build: the previous one is at staged or backup.
    if (lstat_error(backup) != 0) {
      // The staged path is probed without a presence test first, so a
      // missing previous build is named by both of its possible places.
      DirIdentity at_staged{};
      if (probe_dir(staged, at_staged) != 0) {
        fail("refusing recovery: previous bundle is missing from both %s and %s", staged, backup);
      }
      expect_build(staged, at_staged, dev, previous_ino, kAtStaged);
      check_bundle_id(staged, bundle_id);
      rename_no_replace(staged, backup, "recovery backup rename failed: %s");
      // As after the steps' own renames: whatever lay at the staged path when
      // the rename ran is what was moved, and only the previous build may be
      // stamped and recorded as the backup.
      verify_moved({.path = backup, .ino = previous_ino},
                   "post-recovery backup identity check failed; run recovery",
                   "post-recovery backup identity mismatch; run recovery");
      stamp_now(backup);
      record_phase(table, journal_path, phase::kBackupFinalized);
      print_status("recovered: previous bundle moved to %s", backup);
      return;
    }
    expect_build_at_backup(backup, dev, previous_ino);
    // Only a finished backup step has stamped the backup for sure.
    const bool finished = phase_value != nullptr &&
                          std::strcmp(phase_value, phase::kBackupFinalized) == 0 &&
                          optional_value(table, key::kPending) == nullptr;
    if (!finished) stamp_now(backup);
    record_phase(table, journal_path, phase::kBackupFinalized);
    print_status("recovered: backup already finalized");
    return;
  }

  if (!same_directory(previous_ino, at_dest)) {
    fail("refusing recovery: dest %s holds neither recorded bundle", dest);
  }
  // Dest holds the previous build: the new one is at leftover or backup, or
  // the exchange never happened.
  if (leftover != nullptr && lstat_error(leftover) == 0) {
    expect_build(leftover,
                 probe_or_fail(leftover, "refusing recovery: leftover path %s is not a directory"),
                 dev, new_ino, kAtLeftover);
    record_phase(table, journal_path, phase::kFailedSetAside);
    print_status("recovered: rollback already set the failed candidate aside");
    return;
  }
  if (lstat_error(backup) == 0) {
    expect_build_at_backup(backup, dev, new_ino);
    if (leftover == nullptr) fail("journal %s has no leftover path", journal_path);
    rename_no_replace(backup, leftover, "recovery set-aside rename failed: %s");
    verify_moved({.path = leftover, .ino = new_ino},
                 "post-recovery set-aside identity check failed; run recovery",
                 "post-recovery set-aside identity mismatch; run recovery");
    stamp_now(leftover);
    record_phase(table, journal_path, phase::kFailedSetAside);
    print_status("recovered: failed candidate set aside at %s", leftover);
    return;
  }
  // Nothing of the new build under the names a move puts it: "prepared" is
  // true only while the download still waits at the staged path.  If it was
  // moved away (after prepare, or as the failed build after a finished
  // rollback), recording "prepared" would rewrite history and send the
  // updater to a swap that cannot run; the journal is left as it is.
  expect_build(
      staged, probe_or_fail(staged, "refusing recovery: new bundle is missing from staged path %s"),
      dev, new_ino, kAtStaged);
  check_bundle_id(staged, bundle_id);
  record_phase(table, journal_path, phase::kPrepared);
  print_status("recovered: exchange never happened; previous build is canonical");
}
