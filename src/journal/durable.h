// Making changes durable.  The platform files (durable_linux.cpp,
// durable_macos.cpp) decide what "synced to stable storage" takes.
#pragma once

// Flushes `fd` to stable storage.  Returns 0, or -1 with errno set.
int durable_fsync(int fd);

// Syncs the directory that holds `path` (its directory part; "." when the
// path has no slash), so that a rename into or out of it survives a power
// loss.  A directory that cannot be opened or synced is ignored: the change
// itself has already been made and counts as done.
void sync_parent_dir(const char* path);
