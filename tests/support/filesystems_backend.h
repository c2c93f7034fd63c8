// What filesystems.cpp asks of each system's side.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Mount points under `prefix` (a directory ending in "/"), deepest first,
// so that nested mounts come off before their parents.
std::vector<std::string> mount_points_under(const std::string& prefix);

// Unmounts (and detaches) whatever is mounted at `point`, forcibly if busy.
void unmount(const std::string& point);

// Reserves `length` more bytes of `fd`'s file at `offset`; false when the
// volume has no room for them.
bool preallocate(int fd, off_t offset, off_t length);

// Shared helpers (temp_base: support/scratch.h).
bool on_path(const std::string& program);
std::string first_line(const std::string& text);
