/*
 * Checks that steps make around their moves, working on full paths and comparing what lies there
 * with the recorded device and inode numbers. Before a move come the volume, identity and
 * free-name checks; after it, the verify functions probe again. A check that does not hold ends
 * the run through the fail functions, so a caller that gets control back may go on.
 */
#include "commands/step_checks.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "checks/bundle_identity.h"
#include "checks/path_policy.h"
#include "fail.h"

DirIdentity probe_or_fail(const char* path, PathMessage message) {
  DirIdentity id{};
  if (probe_dir(path, id) != 0) fail_naming(message, path);
  return id;
}

void check_step_start(const ExpectedAt& a, const ExpectedAt& b, const char* dev,
                      const char* volume_changed, const char* bundle_id) {
  const DirIdentity at_a = probe_or_fail(a.path, a.not_a_directory);
  const DirIdentity at_b = probe_or_fail(b.path, b.not_a_directory);
  // The volume first: a different inode number then means a different
  // directory on the recorded volume.
  if (!same_volume(dev, at_a) || !same_volume(dev, at_b)) fail("%s", volume_changed);
  if (!same_directory(a.ino, at_a)) fail_naming(a.holds_other, a.path);
  if (!same_directory(b.ino, at_b)) fail_naming(b.holds_other, b.path);
  // Read only after both inode numbers have matched, so the identifier comes from the expected
  // build.
  if (a.check_identifier) check_bundle_id(a.path, bundle_id);
  if (b.check_identifier) check_bundle_id(b.path, bundle_id);
}

void verify_exchanged(NowHolds a, NowHolds b, const char* probe_failed, const char* mismatch) {
  DirIdentity at_a{};
  DirIdentity at_b{};
  // One message covers both paths; when the first probe fails, the second is not made.
  if (probe_dir(a.path, at_a) != 0 || probe_dir(b.path, at_b) != 0) fail("%s", probe_failed);
  if (!same_directory(a.ino, at_a) || !same_directory(b.ino, at_b)) fail("%s", mismatch);
}

// Looks at the target only; that the source name is now empty is not checked.
void verify_moved(NowHolds target, const char* probe_failed, const char* mismatch) {
  DirIdentity at{};
  if (probe_dir(target.path, at) != 0) fail("%s", probe_failed);
  if (!same_directory(target.ino, at)) fail("%s", mismatch);
}

// The result is appended as it is: ENOTSUP gives the note, while EXDEV gives an empty string.
const char* exchange_failure_note(int err) {
  // Linux rejects a flag that the file system does not implement with
  // EINVAL (FUSE servers without it among them); macOS says ENOTSUP.
  const bool unsupported = err == EINVAL || err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP;
  return unsupported ? "; this volume offers no atomic exchange" : "";
}

void require_backup_free(const char* backup) {
  if (backup == nullptr) return;
  // Only ENOENT counts as free. Another error, such as EACCES, does not show that the name is
  // empty, so it ends the run too.
  if (int err = lstat_error(backup); err == 0) {
    fail("backup path %s already exists", backup);
  } else if (err != ENOENT) {
    fail("cannot stat backup path %s: %s", backup, std::strerror(err));
  }
}

void require_leftover_free(const char* leftover) {
  if (leftover == nullptr) return;
  if (int err = lstat_error(leftover); err == 0) {
    fail("leftover path %s already exists", leftover);
  } else if (err != ENOENT) {
    fail("cannot stat leftover path %s: %s", leftover, std::strerror(err));
  }
}

// Without a recorded parent there is nothing to hold the names against, and none is checked.
// Otherwise the first refusal, in the order listed, ends the run.
void validate_recorded_names(const RecordedNames& names, const char* parent) {
  if (parent == nullptr) return;
  for (const auto& [path, role] :
       {std::pair{names.dest, kDestRole}, std::pair{names.staged, kStagedRole},
        std::pair{names.backup, kBackupRole}, std::pair{names.leftover, kLeftoverRole}}) {
    if (path == nullptr) continue;
    if (const auto refused = validate_name(path, parent, role)) fail_with(*refused);
  }
}
