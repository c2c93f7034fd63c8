// Making changes durable.  The platform files (durable_linux.cpp,
// durable_macos.cpp) decide what "synced to stable storage" takes.
#pragma once

#include <string_view>

// Flushes `fd` to stable storage.  Returns 0, or -1 with errno set.
int durable_fsync(int fd);

// The directory part of `path` as dirname(3) gives it, without copying:
// trailing slashes dropped, then everything before the last component ("."
// when there is no slash, "/" for a path directly under the root).
std::string_view dir_part(std::string_view path);

// Syncs the directory that holds `path` (its dir_part), so that a rename
// into or out of it survives a power loss.  Works for a path of any length.
// A directory that cannot be opened or synced is ignored: the change itself
// has already been made and counts as done.
void sync_parent_dir(std::string_view path);
