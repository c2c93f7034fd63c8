// What differs between the systems the tests run on, as far as the tests
// themselves see it: where stat keeps its times, how the exchange and the
// no-replace rename are called, which user stands for "nobody", and the
// wording of error texts.  Each platform file (portable_linux.cpp,
// portable_macos.cpp) holds its side; the build picks one.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cstring>
#include <string>

// Access, modification and status-change times of a stat result.
timespec atime_of(const struct stat& st);
timespec mtime_of(const struct stat& st);
timespec ctime_of(const struct stat& st);

// Exchanges two directory entries atomically, or moves `from` to `to` only
// if nothing is there; 0 or -1 with errno, as the system calls do.
int exchange_entries(const char* a, const char* b);
int rename_without_replacing(const char* from, const char* to);

// Makes a character device node at `path` for the null device, whose
// numbers differ between systems (and whose macro lives in another header
// on each).  0 or -1 with errno, as mknod.
int make_null_device_node(const char* path);

// The unprivileged user (and group of the same number) that steps run as
// when a test needs real permission errors.
uid_t nobody_uid();

// The system's text for an error number, as the program embeds it in its
// messages: the wording differs between C libraries ("Invalid cross-device
// link" here, "Cross-device link" there).
inline std::string errno_text(int number) { return std::strerror(number); }
