// Directories known by identity (device and inode number), the moves that
// keep that identity, and stamping.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string_view>

#include "fail.h"

struct DirIdentity {
  std::int32_t dev;
  std::uint64_t ino;
};

// The device number as the identity holds it: its low 32 bits, read as a
// signed value.  Probing and recording both go through this, so a device
// number whose top bit is set is recorded with a minus sign ("%lld" of the
// widened value) and still compares equal.
std::int32_t narrow_dev(dev_t dev);

// lstat of `path`: 0 and the identity for a directory; otherwise the error
// number (ENOTDIR for anything but a directory, symbolic links included).
// The last component is examined itself, never followed, also when the path
// ends in slashes.
int probe_dir(const char* path, DirIdentity& out);

// The presence test, lstat of `path` (its last component, as probe_dir
// takes it) with no test of its type: 0 when any entry is there, otherwise
// the error number lstat gave (ENOENT for a missing entry).
int lstat_error(const char* path);

// Lenient read-back of a recorded number: leading white space and one sign,
// digits up to the first non-digit, 0 when there is none; never an error and
// no undefined behaviour on overflow (the value wraps modulo 2^64).
std::int64_t recorded_signed(std::string_view text);
std::uint64_t recorded_unsigned(std::string_view text);

// The recorded "dev" and a probed identity lie on one volume (low 32 bits).
bool same_volume(std::string_view recorded_dev, const DirIdentity& probed);
// The recorded inode number and a probed identity are one directory (64 bits).
bool same_directory(std::string_view recorded_ino, const DirIdentity& probed);

// Sets access and modification time of the directory at `path` to one
// reading of the clock and syncs it, so the stamp is on stable storage when
// this returns.  Fails with "cannot stamp %s: %s" (also when the sync fails).
void stamp_now(const char* path);

// Renames `from` to `to` without ever replacing an entry at `to` (one there
// fails the rename with EEXIST), failing with `rename_failure` naming the
// system's error text, then syncs the directories involved.  A failed rename
// moves nothing.
void rename_no_replace(const char* from, const char* to, PathMessage rename_failure);

// rename_no_replace, then stamp_now(to).
void rename_and_stamp(const char* from, const char* to, PathMessage rename_failure);

// Exchanges the two directory entries in one atomic step, then syncs their
// directory.  Returns 0, or the error number with neither name changed.
// There is never a fallback to two renames.
int exchange_dirs(const char* a, const char* b);
