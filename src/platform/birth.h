// When a file or directory was made, as its file system records it.  The
// platform files (birth_linux.cpp, birth_macos.cpp) decide where it is read.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>

struct BirthTime {
  std::int64_t sec;   // seconds since the Unix epoch
  std::int64_t nsec;  // 0 to 999999999
};

// The birth time of the entry `name` of the directory open at `dir_fd` (or
// of the path `name` with AT_FDCWD), the entry itself: a symbolic link there
// is not followed.  Returns 0, or -1 with errno set: ENODATA where the file
// system records none, or records zero (as tools that build volume images
// from a tree leave it, the same in every image they make).
int birth_time_at(int dir_fd, const char* name, BirthTime& out);

// lstat of the entry `name` of the directory open at `dir_fd`, with its
// birth time from the same call (empty where the file system records none,
// as birth_time_at): a step that records both looks once.  Returns 0, or -1
// with errno set.
int stat_with_birth_at(int dir_fd, const char* name, struct stat& st,
                       std::optional<BirthTime>& birth);
