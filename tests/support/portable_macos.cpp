#include "support/portable.h"

#include <stdio.h>

timespec atime_of(const struct stat& st) { return st.st_atimespec; }
timespec mtime_of(const struct stat& st) { return st.st_mtimespec; }
timespec ctime_of(const struct stat& st) { return st.st_ctimespec; }

int exchange_entries(const char* a, const char* b) { return renamex_np(a, b, RENAME_SWAP); }

int rename_without_replacing(const char* from, const char* to) {
  return renamex_np(from, to, RENAME_EXCL);
}

// macOS's null device is 3, 2.
int make_null_device_node(const char* path) { return mknod(path, S_IFCHR | 0600, makedev(3, 2)); }

// macOS's "nobody" is -2, as user and as group; 65534 is no user there.
uid_t nobody_uid() { return static_cast<uid_t>(-2); }
