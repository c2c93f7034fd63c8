/*
 * Reads the timespec fields of a Linux stat result and hands both special renames to renameat2,
 * where the flag alone selects swapping or refusing an existing target.
 */
#include "support/portable.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/sysmacros.h>

timespec atime_of(const struct stat& st) { return st.st_atim; }
timespec mtime_of(const struct stat& st) { return st.st_mtim; }
timespec ctime_of(const struct stat& st) { return st.st_ctim; }

int exchange_entries(const char* a, const char* b) {
  // AT_FDCWD resolves relative paths against the working directory, as plain rename does.
  return renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE);
}

int rename_without_replacing(const char* from, const char* to) {
  return renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

// Linux's null device is 1, 3.
int make_null_device_node(const char* path) { return mknod(path, S_IFCHR | 0600, makedev(1, 3)); }

// "nobody" (and "nogroup") on Debian and most Linux systems.
uid_t nobody_uid() { return 65534; }
