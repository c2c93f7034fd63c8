#include "checks/exchange.h"

#include <fcntl.h>

#include <cstdio>

// The C library declares renameat2 together with its flags (glibc 2.28 and
// later, with _GNU_SOURCE, which the compiler defines for C++).  An older
// library lacks the wrapper, and then the system call is made directly.
// Either way the kernel exchanges both entries in one step or changes
// nothing; there is deliberately no emulation by two renames, which would
// leave a moment with one name missing.
#if defined(RENAME_EXCHANGE)

int platform_exchange(const char* a, const char* b) {
  return renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE);
}

#else

#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

#if !defined(SYS_renameat2) || !defined(RENAME_EXCHANGE)
#error "this system offers no atomic exchange of two directory entries"
#endif

int platform_exchange(const char* a, const char* b) {
  return static_cast<int>(syscall(SYS_renameat2, AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE));
}

#endif
