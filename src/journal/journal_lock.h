// Where a journal may live, and one run at a time on it.
#pragma once

// Refuses ("refusing journal %s: ...") a journal whose directory is owned by
// a user other than the effective one and root, can be written by group or
// others without the sticky bit, or carries an access control list that
// grants access: whoever can rename entries there can swap the journal for
// another of the same owner.  A directory that cannot be examined is left to
// the journal's own open, which reports it.
void journal_check_directory(const char* journal_path);

// For a command that writes the journal, before it reads or writes it:
// checks the directory as above, refuses a symbolic link at the journal
// path, and takes an exclusive lock on "<journal>.lock" for the rest of the
// process, creating that file (mode 0600) if it is absent.  The lock file
// is trusted like the journal (a regular file of the effective user that
// group and others cannot write).  A lock another run holds is never waited
// for: "refusing journal %s: in use by another run".  The lock ends with the
// process, however it ends; the file stays and is reused by the next run.
void journal_lock(const char* journal_path);
