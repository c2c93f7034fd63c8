#include <cstring>

#include "checks/bundle_identity.h"
#include "cli/fail.h"
#include "commands/commands.h"
#include "commands/step_checks.h"
#include "hold/hold.h"
#include "journal/swap_record.h"

void cmd_swap(const char* journal_path) {
  static JournalTable table;
  journal_read(table, journal_path);
  static const char* const kRequired[] = {key::kDest,  key::kStaged,  key::kBundleId, key::kDev,
                                          key::kDestIno, key::kStagedIno, nullptr};
  require_keys(table, journal_path, kRequired);
  const char* dest = recorded(table, key::kDest);
  const char* staged = recorded(table, key::kStaged);
  const char* dev = recorded(table, key::kDev);
  const char* dest_ino = recorded(table, key::kDestIno);
  const char* staged_ino = recorded(table, key::kStagedIno);

  DirIdentity at_dest = probe_or_fail(dest, "dest %s is not a directory");
  DirIdentity at_staged = probe_or_fail(staged, "staged %s is not a directory");
  if (!same_volume(dev, at_dest) || !same_volume(dev, at_staged)) {
    fail("refusing exchange: volume changed since prepare");
  }
  if (!same_directory(dest_ino, at_dest)) {
    fail("refusing exchange: dest %s no longer holds the prepared bundle", dest);
  }
  if (!same_directory(staged_ino, at_staged)) {
    fail("refusing exchange: staged %s no longer holds the prepared bundle", staged);
  }
  check_bundle_id(dest, recorded(table, key::kBundleId));

  mark_pending(table, journal_path, pending::kSwap);
  if (int err = exchange_dirs(dest, staged); err != 0) {
    fail("atomic exchange failed (%s); the previous build is untouched", std::strerror(err));
  }
  verify_exchanged(dest, staged_ino, staged, dest_ino,
                   "post-exchange identity check failed; run recovery",
                   "post-exchange identity mismatch; run recovery");
  record_phase(table, journal_path, phase::kSwapped);
  print_status("%s", phase::kSwapped);
}
