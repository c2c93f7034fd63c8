// Bundle directories known by identity, and every change made to them: the
// exchange, the no-replace rename, the stamp, and the syncs that make each
// durable.  All of it happens inside the one app directory a run has
// checked: the run opens that directory once and names every bundle by its
// last component relative to the descriptor, so a symbolic link anywhere on
// a recorded path cannot send a probe or a move somewhere else between the
// check and the move.
//
// Every function returns 0 (or a descriptor), or -1 with errno set, and
// prints nothing: the commands choose the messages.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/birth.h"

struct DirIdentity {
  std::int32_t dev;
  std::uint64_t ino;
};

inline bool operator==(const DirIdentity& a, const DirIdentity& b) {
  return a.dev == b.dev && a.ino == b.ino;
}

// The device number as the identity holds it: its low 32 bits, read as a
// signed value.  Probing and recording both go through this, so a device
// number whose top bit is set is recorded with a minus sign ("%lld" of the
// widened value) and still compares equal.
std::int32_t narrow_dev(dev_t dev);

// The name a recorded path gives its entry in its directory: the last
// component, trailing slashes dropped ("/a/Orvanta.app/" gives
// "Orvanta.app").
std::string entry_name(std::string_view path);

// The app directory, open for the whole run.
struct AppDir {
  int fd = -1;
  DirIdentity id{};
};

// Opens the directory at `resolved`, a path without symbolic links as
// realpath gives it, never following a link in its last component, and
// takes its identity.  The descriptor stays open for the rest of the run.
int app_dir_open(const char* resolved, AppDir& out);

// The entry `name` of the app directory, examined itself and never
// followed: 0 and its identity when it is a directory, else -1 with errno
// (ENOTDIR for an entry of any other kind, symbolic links included).
int probe_at(const AppDir& dir, const char* name, DirIdentity& out);

// probe_at, also giving the entry's owner and its birth time (empty where
// the file system records none) from the same look, for the step that
// records them.
int probe_born_at(const AppDir& dir, const char* name, DirIdentity& out, uid_t& owner,
                  std::optional<BirthTime>& birth);

// The same for a whole path (its last component examined itself, trailing
// slashes dropped), for a look at a recorded path whose directory did not
// pass the checks: status shows what lies there, nothing is moved.
int probe_path(const char* path, DirIdentity& out);

// The presence test: 0 when any entry, of any kind, is at `name` (a
// dangling symbolic link included), else -1 with errno (ENOENT for none).
int present_at(const AppDir& dir, const char* name);
int present_path(const char* path);

// The directory at `name`, open for reading its contents, when it is still
// the directory `expected`; -1 with errno otherwise (ESTALE when another
// directory lies there now).  The caller closes it.
int open_bundle_at(const AppDir& dir, const char* name, const DirIdentity& expected);

// Exchanges the entries `a` and `b` in one atomic step, then syncs the app
// directory.  On failure neither name changed.  There is never a fallback
// to two renames.
int exchange_at(const AppDir& dir, const char* a, const char* b);

// Renames `from` to `to` without ever replacing an entry at `to` (one there
// fails it with EEXIST), then syncs the app directory.  On failure nothing
// moved.
int rename_noreplace_at(const AppDir& dir, const char* from, const char* to);

// Sets the access and modification time of the directory `name` to one
// reading of the clock and syncs it, so that the stamp is on stable storage
// before the phase that reports it.  A symbolic link there is not followed.
int stamp_at(const AppDir& dir, const char* name);
