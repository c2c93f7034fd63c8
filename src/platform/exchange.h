// The platform's two atomic moves of directory entries on one volume
// (exchange_linux.cpp, exchange_macos.cpp): the exchange of two entries, and
// a rename that refuses to replace what is at its target.
#pragma once

// Exchanges the entries `a` and `b` in one step.  Returns 0, or -1 with
// errno set and nothing changed.
int platform_exchange(const char* a, const char* b);

// Renames `from` to `to` only if nothing is at `to`: an entry there, even an
// empty directory, makes it fail with EEXIST and move nothing.  Returns 0,
// or -1 with errno set and nothing changed.
int platform_rename_noreplace(const char* from, const char* to);
