// Where a journal may live, and one run at a time on it.
#pragma once

#include <optional>

#include "fail.h"

// Refuses ("refusing journal %s: ...") a journal whose directory is owned by
// a user other than the effective one and root, can be written by group or
// others (sticky or not: in a shared sticky directory another user can
// still create "<journal>.tmp" or the lock file before the owner does, and
// the owner cannot remove it), or carries an access control list that
// grants access: whoever can rename entries there can swap the journal for
// another of the same owner.  A directory that cannot be examined is left
// to the journal's own open, which reports it.
void journal_check_directory(const char* journal_path);

// For a command that writes the journal, before it reads or writes it:
// checks the directory as above and takes an exclusive lock on
// "<journal>.lock" for the rest of the process, creating that file (mode
// 0600) if it is absent.  The lock file is trusted like the journal (a
// regular file of the effective user that group and others cannot write).
// A lock another run holds is never waited for: "refusing journal %s: in
// use by another run".  The lock ends with the process, however it ends;
// the file stays and is reused by the next run.  A symbolic link at the
// journal path is left to the journal's reader, which refuses it under the
// lock, where no other run can change it.
void journal_lock(const char* journal_path);

// What a run that writes the journal would be refused or fail for at the
// journal's place, found without changing anything (no lock file made, no
// lock taken), in the writer's order: a lock or temporary name that would
// not fit, the directory's trust, a lock file that exists but is not
// trusted (a symbolic link, a directory, not a regular file, another
// user's, writable by group or others, an access control list that grants
// access, or one the writer's open fails on), a symbolic link at the
// journal path, and an entry at "<journal>.tmp" that the writer cannot
// replace (a directory).  None when
// a writer would get past its place.  The message is exactly the one the
// writer would end with.  A lock another run holds is not looked at.
std::optional<Refusal> journal_place_refusal(const char* journal_path);
