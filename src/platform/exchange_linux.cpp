#include "platform/exchange.h"

#include <fcntl.h>

#include <cstdio>

// The C library declares renameat2 together with its flags (glibc 2.28 and
// later, with _GNU_SOURCE, which the compiler defines for C++).  An older
// library lacks the wrapper, and then the system call is made directly.
// Either way the kernel makes the move in one step or changes nothing.
// There is deliberately no fallback when a file system refuses a flag
// (EINVAL): an exchange emulated by two renames leaves a moment with one
// name missing, and a plain rename silently replaces an empty directory.
#if defined(RENAME_EXCHANGE) && defined(RENAME_NOREPLACE)

int platform_exchange_at(int dir_fd, const char* a, const char* b) {
  return renameat2(dir_fd, a, dir_fd, b, RENAME_EXCHANGE);
}

int platform_rename_noreplace_at(int dir_fd, const char* from, const char* to) {
  return renameat2(dir_fd, from, dir_fd, to, RENAME_NOREPLACE);
}

#else

#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

#if !defined(SYS_renameat2) || !defined(RENAME_EXCHANGE) || !defined(RENAME_NOREPLACE)
#error "this system offers no atomic exchange or no-replace rename of directory entries"
#endif

int platform_exchange_at(int dir_fd, const char* a, const char* b) {
  return static_cast<int>(syscall(SYS_renameat2, dir_fd, a, dir_fd, b, RENAME_EXCHANGE));
}

int platform_rename_noreplace_at(int dir_fd, const char* from, const char* to) {
  return static_cast<int>(syscall(SYS_renameat2, dir_fd, from, dir_fd, to, RENAME_NOREPLACE));
}

#endif
