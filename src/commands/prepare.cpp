#include <fcntl.h>
#include <libgen.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string_view>
#include <utility>

#include "checks/dir_identity.h"
#include "checks/path_policy.h"
#include "checks/update_in_progress.h"
#include "commands/build_fingerprint.h"
#include "commands/commands.h"
#include "commands/facts.h"
#include "fail.h"
#include "info_plist/bundle_value.h"
#include "journal/swap_record.h"
#include "moves/moves.h"
#include "platform/durable.h"
#include "platform/user.h"

namespace {

// The journal holds values of at most kJournalTextMax - 1 bytes; a longer
// one would be recorded cut and then never match its bundle again.
void require_recordable(const char* text, const char* what, const char* bundle) {
  if (std::strlen(text) >= kJournalTextMax) {
    fail("refusing bundle at %s: its %s is too long to record", bundle, what);
  }
}

// Whether some leading part of `path`'s directory part names the directory
// `id`.  A path that reaches the app directory through a bundle (a ".."
// after a bundle's name, or a link inside a bundle such as Contents/up
// pointing two levels up) passes the app-directory check today, yet once the
// bundles have moved the same text resolves through the other build's
// contents, wherever its links point, and the update could not go on.  A
// directory part that is the resolved app directory itself holds no link
// and no "..", and cannot pass through a sibling: that common path pays
// nothing.
bool passes_through(const char* path, const char* app_dir, const DirIdentity& id) {
  const std::string_view dir = dir_part(path);
  if (dir == app_dir) return false;
  for (std::size_t end = 1; end <= dir.size(); ++end) {
    if (end < dir.size() && dir[end] != '/') continue;
    char prefix[kPathMax];
    std::snprintf(prefix, sizeof prefix, "%.*s", static_cast<int>(end), dir.data());
    struct stat st;
    // Followed on purpose: a link on the way leads where the path leads.
    if (stat(prefix, &st) == 0 && narrow_dev(st.st_dev) == id.dev &&
        static_cast<std::uint64_t>(st.st_ino) == id.ino) {
      return true;
    }
  }
  return false;
}

void refuse_path_through_bundles(const char* path, const Role& role, const char* app_dir,
                                 const char* dest, const DirIdentity& dest_id, const char* staged,
                                 const DirIdentity& staged_id) {
  if (passes_through(path, app_dir, dest_id)) {
    fail("refusing %s path %s: it passes through the bundle at %s", role.name, path, dest);
  }
  if (passes_through(path, app_dir, staged_id)) {
    fail("refusing %s path %s: it passes through the bundle at %s", role.name, path, staged);
  }
}

// Whether a build may be moved to `path` later: 0 when nothing lies there;
// -1 with errno otherwise (EEXIST when something does).  A move never
// replaces what lies at its target.
int free_at(const AppDir& app, const char* path) {
  if (present_at(app, entry_name(path).c_str()) == 0) {
    errno = EEXIST;
    return -1;
  }
  return errno == ENOENT ? 0 : -1;
}

}  // namespace

void cmd_prepare(const char* journal_path, const char* dest, const char* staged,
                 const char* backup) {
  // A journal at the path is read (its reader refuses one that is damaged,
  // not trusted or a symbolic link) and replaced only where nothing of its
  // update has moved.
  if (present_path(journal_path) == 0 || errno != ENOENT) {
    static JournalTable found;
    journal_read(found, journal_path);
    if (const auto refused = update_in_progress(found, journal_path)) fail_with(*refused);
  }

  // Cut like every path buffer: a dest that does not fit is refused whole by
  // the path policy right after, before anything uses the cut copy.
  char dest_copy[kPathMax];
  std::snprintf(dest_copy, sizeof dest_copy, "%s", dest);
  const char* dest_dir = dirname(dest_copy);
  char app_dir[PATH_MAX];
  // Through the policy's resolves of this run: the checks below resolve the
  // same directory text again and find the answer kept.
  if (resolve_once(dest_dir, app_dir) == nullptr) {
    fail("cannot resolve %s: %s", dest_dir, std::strerror(errno));
  }

  for (const auto& [path, role] : {std::pair{dest, kDestRole}, std::pair{staged, kStagedRole},
                                   std::pair{backup, kBackupRole}}) {
    if (const auto refused = validate_name(path, app_dir, role)) fail_with(*refused);
  }

  // Every later step works inside this directory, through a descriptor
  // opened once; prepare looks at the bundles the same way.
  AppDir app;
  if (app_dir_open(app_dir, app) != 0) {
    fail("cannot open app directory %s: %s", app_dir, std::strerror(errno));
  }
  // The three names usually share one directory text, looked at once.
  std::string_view checked_dir;
  for (const auto& [path, role] : {std::pair{dest, kDestRole}, std::pair{staged, kStagedRole},
                                   std::pair{backup, kBackupRole}}) {
    if (dir_part(path) == checked_dir) continue;
    if (!dir_part_is(path, app.id)) {
      fail("refusing %s path %s: outside the app directory %s", role.name, path, app_dir);
    }
    checked_dir = dir_part(path);
  }

  // One look at each build gives all prepare records of it: its identity,
  // its owner and its birth time.
  DirIdentity dest_id{};
  DirIdentity staged_id{};
  uid_t dest_owner = 0;
  uid_t staged_owner = 0;
  std::optional<BirthTime> dest_birth;
  std::optional<BirthTime> staged_birth;
  if (probe_born_at(app, entry_name(dest).c_str(), dest_id, dest_owner, dest_birth) != 0) {
    fail("dest %s is not a directory: %s", dest, std::strerror(errno));
  }
  if (probe_born_at(app, entry_name(staged).c_str(), staged_id, staged_owner, staged_birth) != 0) {
    fail("staged %s is not a directory: %s", staged, std::strerror(errno));
  }
  if (dest_id.dev != staged_id.dev)
    fail("refusing exchange across volumes: %s and %s", dest, staged);
  for (const auto& [path, role] : {std::pair{dest, kDestRole}, std::pair{staged, kStagedRole},
                                   std::pair{backup, kBackupRole}}) {
    refuse_path_through_bundles(path, role, app_dir, dest, dest_id, staged, staged_id);
  }
  // Backup and rollback stamp each build when they move it, and setting a
  // chosen time on a directory takes its owner or a privileged process.  A
  // user who may write the app directory but does not own a build would get
  // through the exchange and then stop for good at the stamp, with the
  // journal its own and the new build installed; refused here, nothing moved.
  if (const uid_t euid = effective_uid(); euid != 0) {
    for (const auto& [bundle, owner] :
         {std::pair{dest, dest_owner}, std::pair{staged, staged_owner}}) {
      if (owner != euid) {
        fail("refusing bundle %s: owned by another user, so its times cannot be set", bundle);
      }
    }
  }
  if (free_at(app, backup) != 0) {
    if (errno == EEXIST) fail("backup path %s already exists", backup);
    fail("cannot stat backup path %s: %s", backup, std::strerror(errno));
  }

  // The backup pattern has guaranteed the prefix; what follows it is the
  // backup's tag and ".app", which the leftover name reuses.
  char backup_copy[kPathMax];
  std::strcpy(backup_copy, backup);  // fits: the path policy refused longer paths
  const char* remainder = basename(backup_copy) + (sizeof kBackupPrefix - 1);
  char leftover[kPathMax];
  int n = std::snprintf(leftover, sizeof leftover, "%s/%s%s", app_dir, kLeftoverPrefix, remainder);
  // A cut leftover path would be recorded and later used as a move target.
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof leftover) {
    fail("refusing %s path: too long", kLeftoverRole.name);
  }

  // A rollback ends by moving the failed build to the leftover path, and a
  // move never replaces anything: whatever lies there now (a failed build
  // left by an earlier update from the same version, the staged build
  // itself under a "failed-" tag or, on a case-insensitive volume, a case
  // variant of it) would strand that rollback.  A name too long for the
  // volume is refused here too (ENAMETOOLONG), rather than when it is
  // needed.
  if (free_at(app, leftover) != 0) {
    if (errno == EEXIST) fail("leftover path %s already exists", leftover);
    fail("cannot stat leftover path %s: %s", leftover, std::strerror(errno));
  }

  // Each Info.plist is read once, for both of its values.
  BundleValues dest_values = values_at(app, entry_name(dest).c_str(), dest_id);
  BundleValues staged_values = values_at(app, entry_name(staged).c_str(), staged_id);
  const OwnedText& dest_bundle_id = dest_values.identifier;
  const OwnedText& staged_bundle_id = staged_values.identifier;
  const OwnedText& old_version = dest_values.short_version;
  const OwnedText& new_version = staged_values.short_version;
  if (!dest_bundle_id || !staged_bundle_id) {
    fail("cannot read bundle identities at %s / %s", dest, staged);
  }
  if (!old_version || !new_version) fail("cannot read bundle versions at %s / %s", dest, staged);
  if (std::strcmp(dest_bundle_id.get(), staged_bundle_id.get()) != 0) {
    fail("refusing edition mismatch: %s is %s, %s is %s", dest, dest_bundle_id.get(), staged,
         staged_bundle_id.get());
  }
  require_recordable(dest_bundle_id.get(), "identifier", dest);
  require_recordable(old_version.get(), "version", dest);
  require_recordable(new_version.get(), "version", staged);

  char dev_text[kNumberMax];
  char previous_ino_text[kNumberMax];
  char new_ino_text[kNumberMax];
  char created_text[kNumberMax];
  std::snprintf(dev_text, sizeof dev_text, "%lld", static_cast<long long>(dest_id.dev));
  std::snprintf(previous_ino_text, sizeof previous_ino_text, "%llu",
                static_cast<unsigned long long>(dest_id.ino));
  std::snprintf(new_ino_text, sizeof new_ino_text, "%llu",
                static_cast<unsigned long long>(staged_id.ino));
  std::snprintf(created_text, sizeof created_text, "%lld",
                static_cast<long long>(std::time(nullptr)));

  static JournalTable table;
  journal_set(table, key::kSchema, "1");
  journal_set(table, key::kPhase, phase::kPrepared);
  journal_set(table, key::kPending, "");
  journal_set(table, key::kDest, dest);
  journal_set(table, key::kStaged, staged);
  journal_set(table, key::kBackup, backup);
  journal_set(table, key::kLeftover, leftover);
  journal_set(table, key::kParent, app_dir);
  journal_set(table, key::kDev, dev_text);
  journal_set(table, key::kPreviousIno, previous_ino_text);
  journal_set(table, key::kNewIno, new_ino_text);
  journal_set(table, key::kBundleId, dest_bundle_id.get());
  journal_set(table, key::kOldVersion, old_version.get());
  journal_set(table, key::kNewVersion, new_version.get());
  journal_set(table, key::kCreatedAt, created_text);
  record_birth_times(table, dest_birth, staged_birth);
  journal_write_atomic(table, journal_path);

  print_status("prepared: dest=%s staged=%s backup=%s old=%s new=%s", dest, staged, backup,
               old_version.get(), new_version.get());
}
