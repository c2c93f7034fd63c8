#include <cstring>
#include <optional>
#include <string_view>

#include "checks/bundle_identity.h"
#include "checks/dir_identity.h"
#include "checks/path_policy.h"
#include "cli/fail.h"
#include "commands/commands.h"
#include "commands/step_checks.h"
#include "journal/swap_record.h"

namespace {

// The identity checks of one name that recovery expects to hold `ino`.
void expect_bundle_at(const char* path, const char* dev, const char* ino, const char* what) {
  DirIdentity id{};
  if (probe_dir(path, id) != 0) fail("refusing recovery: %s %s is not a directory", what, path);
  if (!same_volume(dev, id)) fail("refusing recovery: %s %s moved to another volume", what, path);
  if (!same_directory(ino, id)) fail("refusing recovery: %s %s holds an unexpected bundle", what, path);
}

}  // namespace

void cmd_recover(const char* journal_path) {
  static JournalTable table;
  journal_read(table, journal_path);

  const std::optional<std::string_view> phase_value = journal_get(table, key::kPhase);
  if (phase_value && (*phase_value == phase::kCommitted || *phase_value == phase::kAbandoned)) {
    print_status("recovered: journal is closed (%s)", phase_value->data());
    return;
  }

  static const char* const kRequired[] = {key::kDest,     key::kStaged,   key::kBackup,
                                          key::kParent,   key::kBundleId, key::kDev,
                                          key::kDestIno,  key::kStagedIno, nullptr};
  require_keys(table, journal_path, kRequired);
  const char* dest = recorded(table, key::kDest);
  const char* staged = recorded(table, key::kStaged);
  const char* backup = recorded(table, key::kBackup);
  const char* parent = recorded(table, key::kParent);
  const char* bundle_id = recorded(table, key::kBundleId);
  const char* dev = recorded(table, key::kDev);
  const char* dest_ino = recorded(table, key::kDestIno);
  const char* staged_ino = recorded(table, key::kStagedIno);
  const std::optional<std::string_view> leftover_value = journal_get(table, key::kLeftover);
  const char* leftover = leftover_value && !leftover_value->empty() ? leftover_value->data() : nullptr;

  // Every recorded name passes the policy before anything on disk is looked
  // at, so a tampered journal cannot steer a move outside the app directory.
  validate_name(dest, parent, role::kDest, kDestPattern);
  validate_name(staged, parent, role::kStaged, kStagedPattern);
  validate_name(backup, parent, role::kBackup, kBackupPattern);
  if (leftover != nullptr) validate_name(leftover, parent, role::kLeftover, kStagedPattern);

  DirIdentity at_dest = probe_or_fail(dest, "refusing recovery: dest %s is not a directory");
  if (!same_volume(dev, at_dest)) fail("refusing recovery: dest %s moved to another volume", dest);
  check_bundle_id(dest, bundle_id);

  if (same_directory(staged_ino, at_dest)) {
    // Dest holds the new build: the previous one is at staged or backup.
    if (path_presence(backup) != 0) {
      DirIdentity at_staged{};
      if (probe_dir(staged, at_staged) != 0) {
        fail("refusing recovery: previous bundle is missing from both %s and %s", staged, backup);
      }
      if (!same_volume(dev, at_staged)) {
        fail("refusing recovery: staged path %s moved to another volume", staged);
      }
      if (!same_directory(dest_ino, at_staged)) {
        fail("refusing recovery: staged path %s holds an unexpected bundle", staged);
      }
      check_bundle_id(staged, bundle_id);
      rename_and_stamp(staged, backup, "recovery backup rename failed: %s");
      record_phase(table, journal_path, phase::kBackupFinalized);
      print_status("recovered: previous bundle moved to %s", backup);
      return;
    }
    expect_bundle_at(backup, dev, dest_ino, "backup path");
    // Only a finished backup step has stamped the backup for sure.
    const std::optional<std::string_view> pending_value = journal_get(table, key::kPending);
    bool finished = phase_value && *phase_value == phase::kBackupFinalized &&
                    (!pending_value || pending_value->empty());
    if (!finished) stamp_now(backup);
    record_phase(table, journal_path, phase::kBackupFinalized);
    print_status("recovered: backup already finalized");
    return;
  }

  if (!same_directory(dest_ino, at_dest)) {
    fail("refusing recovery: dest %s holds neither recorded bundle", dest);
  }
  // Dest holds the previous build: the new one is at leftover or backup, or
  // the exchange never happened.
  if (leftover != nullptr && path_presence(leftover) == 0) {
    expect_bundle_at(leftover, dev, staged_ino, "leftover path");
    record_phase(table, journal_path, phase::kFailedSetAside);
    print_status("recovered: rollback already set the failed candidate aside");
    return;
  }
  if (path_presence(backup) == 0) {
    expect_bundle_at(backup, dev, staged_ino, "backup path");
    if (leftover == nullptr) fail("journal %s has no leftover path", journal_path);
    rename_and_stamp(backup, leftover, "recovery set-aside rename failed: %s");
    record_phase(table, journal_path, phase::kFailedSetAside);
    print_status("recovered: failed candidate set aside at %s", leftover);
    return;
  }
  record_phase(table, journal_path, phase::kPrepared);
  print_status("recovered: exchange never happened; previous build is canonical");
}
