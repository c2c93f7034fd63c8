// Checks shared by the commands that move bundles.  Every message is passed
// whole by the caller, so each can be found in the source by its text.
#pragma once

#include "checks/dir_identity.h"
#include "fail.h"

// Probes `path` as a directory; on any failure ends the run with `message`
// naming the path and no system error text, since a missing path and a
// non-directory mean the same to these commands.
DirIdentity probe_or_fail(const char* path, PathMessage message);

// One recorded name and the build the step expects there, with the
// messages of its two refusals, each naming the path.
struct ExpectedAt {
  const char* path;
  const char* ino;  // the recorded inode number expected there
  PathMessage not_a_directory;
  PathMessage holds_other;
  bool check_identifier;  // also read and compare the bundle's identifier
};

// The checks that open swap, backup and rollback, in this order: probe `a`,
// probe `b`, both on the recorded volume `dev` (else `volume_changed`), `a`
// then `b` holding their expected builds, then `check_bundle_id` of `a` and,
// where asked, of `b`.  Returns only when everything holds.
void check_step_start(const ExpectedAt& a, const ExpectedAt& b, const char* dev,
                      const char* volume_changed, const char* bundle_id);

// A name and the recorded build it must hold now, after a move.
struct NowHolds {
  const char* path;
  const char* ino;
};

// After an exchange: probes `a`, then `b`, and requires that each now holds
// its build.  Ends the run with `probe_failed` when either probe fails and
// with `mismatch` when the inode numbers did not cross as expected.
void verify_exchanged(NowHolds a, NowHolds b, const char* probe_failed, const char* mismatch);

// After a rename: the same for the one name the build was moved to.
void verify_moved(NowHolds target, const char* probe_failed, const char* mismatch);

// What to add to the message of a failed exchange: where the volume offers
// no atomic exchange at all (the kernel rejects the flag, or the call does
// not exist), the updater must be told that retrying cannot help.
const char* exchange_failure_note(int err);

// The presence test of a name that this step or a later one of the road
// moves a build to.  A move never replaces what lies at its target, so an
// entry there would stop the road half-way: it is refused before anything
// is written or moved ("backup path %s already exists", "leftover path %s
// already exists"; "cannot stat ... path %s: %s" when the name cannot be
// examined).  A null path (a key the journal does not record) is skipped.
void require_backup_free(const char* backup);
void require_leftover_free(const char* leftover);

// Every recorded name still lies directly in the recorded app directory and
// carries its role's name, checked before a step's first write: a path that
// reached the app directory through a bundle at prepare time may lead
// elsewhere once the bundles have moved.  Null names (keys the step does not
// require and the journal lacks) are skipped, and so is the whole check
// when the app directory itself is not recorded.
struct RecordedNames {
  const char* dest;
  const char* staged;
  const char* backup;
  const char* leftover;
};
void validate_recorded_names(const RecordedNames& names, const char* parent);
