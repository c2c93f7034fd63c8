// The platform's two atomic moves of directory entries within one directory
// (exchange_linux.cpp, exchange_macos.cpp): the exchange of two entries, and
// a rename that refuses to replace what is at its target.  Both name the
// entries relative to a directory descriptor, so that the directory the
// caller checked is the one the move happens in, whatever a path to it
// leads to by then.
#pragma once

// Exchanges the entries `a` and `b` of the directory open at `dir_fd` in one
// step.  Returns 0, or -1 with errno set and nothing changed.
int platform_exchange_at(int dir_fd, const char* a, const char* b);

// Renames the entry `from` of the directory open at `dir_fd` to `to` only if
// nothing is at `to`: an entry there, even an empty directory, makes it fail
// with EEXIST and move nothing.  Returns 0, or -1 with errno set and nothing
// changed.
int platform_rename_noreplace_at(int dir_fd, const char* from, const char* to);
