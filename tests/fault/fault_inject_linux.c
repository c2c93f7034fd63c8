/* The interposer on Linux: overrides loaded with LD_PRELOAD, found by the
 * dynamic linker before the C library's, which they reach with
 * dlsym(RTLD_NEXT).  What each does around the call is in fault_inject.c. */
#define _GNU_SOURCE
#include "fault_inject.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

/* Replaces the C library's disk-changing calls, and usleep, with functions of the same names. A
   typical override asks the shared "before" half first; a nonzero answer becomes errno and a
   return of -1, and the real function is never reached. Otherwise it looks up the next definition
   of the same symbol, calls it with the program's arguments and gives the result to the "after"
   half before returning it. The lookup starts after this library in the search order, so an
   override does not find itself, and it is repeated on each call rather than cached. */
static void *real(const char *name) { return dlsym(RTLD_NEXT, name); }

/* Raw system calls: the C library's wrappers are the ones overridden. */
void fault_append(const char *file, const char *line, size_t n) {
  /* Opened and closed for each line, so no descriptor stays open in the program between calls;
     O_APPEND puts the line at the end of the file. If the open fails, the line is dropped. */
  int fd =
      (int)syscall(SYS_openat, AT_FDCWD, file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  syscall(SYS_write, fd, line, n);
  syscall(SYS_close, fd);
}

/* A signal a single-threaded process sends itself, if not blocked, takes effect before the call
   returns, so a kill or stop lands ahead of the real disk call. */
void fault_signal_self(int sig) { syscall(SYS_kill, getpid(), sig); }

void fault_path_of_fd(int fd, char *out, size_t size) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  /* readlink does not terminate its result, so one byte is kept back for that. On failure n is -1
     and out becomes "". */
  ssize_t n = readlink(link, out, size - 1);
  out[n > 0 ? n : 0] = '\0';
}

typedef int (*openat_fn)(int, const char *, int, ...);
typedef int (*open_fn)(const char *, int, ...);

/* sym keeps the openat and openat64 variants apart, so the program reaches the same one it asked
   for. */
static int do_openat(const char *sym, int dirfd, const char *path, int flags, mode_t mode) {
  inode_text was;
  int err = fault_open_before(dirfd, path, flags, was);
  /* FAIL_WITH returns from this function, so the real open is not made and nothing is created or
     truncated. */
  if (err) FAIL_WITH(err);
  /* mode is passed even when the flags do not call for one; it is then 0 and ignored. */
  int result = ((openat_fn)real(sym))(dirfd, path, flags, mode);
  fault_open_after(result, dirfd, path, flags, was);
  return result;
}

static int do_open(const char *sym, const char *path, int flags, mode_t mode) {
  inode_text was;
  int err = fault_open_before(AT_FDCWD, path, flags, was);
  if (err) FAIL_WITH(err);
  int result = ((open_fn)real(sym))(path, flags, mode);
  fault_open_after(result, AT_FDCWD, path, flags, was);
  return result;
}

/* Expanded inside each variadic function because va_start needs that function's own last named
   parameter; it also declares mode there. The caller supplies a mode only when a file may be
   created. __O_TMPFILE is tested rather than O_TMPFILE, which includes the O_DIRECTORY bit and
   would match a plain directory open. */
#define MODE_ARG(flags, mode)              \
  mode_t mode = 0;                         \
  if ((flags) & (O_CREAT | __O_TMPFILE)) { \
    va_list ap;                            \
    va_start(ap, flags);                   \
    mode = (mode_t)va_arg(ap, int);        \
    va_end(ap);                            \
  }

int open(const char *path, int flags, ...) {
  MODE_ARG(flags, mode);
  return do_open("open", path, flags, mode);
}
/* Programs built for 64-bit file offsets may import this name instead of open, so it needs its own
   override to be seen. */
int open64(const char *path, int flags, ...) {
  MODE_ARG(flags, mode);
  return do_open("open64", path, flags, mode);
}
int openat(int dirfd, const char *path, int flags, ...) {
  MODE_ARG(flags, mode);
  return do_openat("openat", dirfd, path, flags, mode);
}
int openat64(int dirfd, const char *path, int flags, ...) {
  MODE_ARG(flags, mode);
  return do_openat("openat64", dirfd, path, flags, mode);
}

ssize_t write(int fd, const void *buf, size_t count) {
  off_t offset;
  /* count goes by address because short writes may lower it. The real write then gets the smaller
     count, and its return value tells the program how much is left. */
  int err = fault_write_before(fd, &count, &offset);
  if (err) FAIL_WITH(err);
  ssize_t (*fn)(int, const void *, size_t) = (ssize_t(*)(int, const void *, size_t))real("write");
  ssize_t result = fn(fd, buf, count);
  fault_write_after(result, fd, buf, offset);
  return result;
}

static int sync_common(const char *sym, int fd) {
  struct fault_sync sync;
  int err = fault_sync_before(fd, &sync);
  if (err) FAIL_WITH(err);
  int result = 0;
  /* A dropped sync skips the real call and keeps result 0, so the program sees success while the
     effects line records the drop. */
  if (!sync.dropped) result = ((int (*)(int))real(sym))(fd);
  fault_sync_after(&sync, fd, result);
  return result;
}
int fsync(int fd) { return sync_common("fsync", fd); }
/* Shares the "fsync" class, or "dirsync" on a directory, so a fault point does not depend on which
   of the two the program uses. */
int fdatasync(int fd) { return sync_common("fdatasync", fd); }

int rename(const char *from, const char *to) {
  int err = fault_before("rename", from, to);
  if (err) FAIL_WITH(err);
  int (*fn)(const char *, const char *) = (int (*)(const char *, const char *))real("rename");
  int result = fn(from, to);
  fault_rename_after("rename", result, AT_FDCWD, from, AT_FDCWD, to, 0);
  return result;
}

int renameat(int fd1, const char *from, int fd2, const char *to) {
  int err = fault_before_at("rename", fd1, from, fd2, to);
  if (err) FAIL_WITH(err);
  int (*fn)(int, const char *, int, const char *) =
      (int (*)(int, const char *, int, const char *))real("renameat");
  int result = fn(fd1, from, fd2, to);
  fault_rename_after("rename", result, fd1, from, fd2, to, 0);
  return result;
}

/* The effects line numbers the flags as Linux does. */
_Static_assert(RENAME_NOREPLACE == FAULT_RENAME_NOREPLACE, "rename flags of the effects line");
_Static_assert(RENAME_EXCHANGE == FAULT_RENAME_EXCHANGE, "rename flags of the effects line");

int renameat2(int fd1, const char *from, int fd2, const char *to, unsigned int flags) {
  const char *cls = (flags & RENAME_EXCHANGE) ? "exchange" : "rename";
  int err = fault_before_at(cls, fd1, from, fd2, to);
  if (err) FAIL_WITH(err);
  int (*fn)(int, const char *, int, const char *, unsigned int) =
      (int (*)(int, const char *, int, const char *, unsigned int))real("renameat2");
  int result = fn(fd1, from, fd2, to, flags);
  fault_rename_after(cls, result, fd1, from, fd2, to, flags);
  return result;
}

int utimes(const char *path, const struct timeval times[2]) {
  int err = fault_before("stamp", path, NULL);
  if (err) FAIL_WITH(err);
  int (*fn)(const char *, const struct timeval *) =
      (int (*)(const char *, const struct timeval *))real("utimes");
  int result = fn(path, times);
  /* The 0 follows symbolic links, as utimes does, so the inode logged is that of the file stamped. */
  fault_stamp_after(result, path, AT_FDCWD, 0);
  return result;
}

int utimensat(int dirfd, const char *path, const struct timespec times[2], int flags) {
  int err = fault_before("stamp", path, NULL);
  if (err) FAIL_WITH(err);
  int (*fn)(int, const char *, const struct timespec *, int) =
      (int (*)(int, const char *, const struct timespec *, int))real("utimensat");
  int result = fn(dirfd, path, times, flags);
  /* Only the symlink choice is passed on, since it decides which inode was stamped. */
  fault_stamp_after(result, path, dirfd, flags & AT_SYMLINK_NOFOLLOW);
  return result;
}

int futimes(int fd, const struct timeval times[2]) {
  char path[4096];
  /* The call has only a descriptor, so the path is looked up first; the trace and effects lines
     then name the file alike. */
  fault_path_of_fd(fd, path, sizeof path);
  int err = fault_before("stamp", path, NULL);
  if (err) FAIL_WITH(err);
  int (*fn)(int, const struct timeval *) = (int (*)(int, const struct timeval *))real("futimes");
  int result = fn(fd, times);
  fault_stamp_fd_after(result, path, fd);
  return result;
}

int futimens(int fd, const struct timespec times[2]) {
  char path[4096];
  fault_path_of_fd(fd, path, sizeof path);
  int err = fault_before("stamp", path, NULL);
  if (err) FAIL_WITH(err);
  int (*fn)(int, const struct timespec *) = (int (*)(int, const struct timespec *))real("futimens");
  int result = fn(fd, times);
  fault_stamp_fd_after(result, path, fd);
  return result;
}

int fchmod(int fd, mode_t mode) {
  char name[32];
  /* The trace names the descriptor, such as "fd5", while the effects line gives the inode behind
     it. */
  int err = fault_before("chmod", fault_fd_name(fd, name, sizeof name), NULL);
  if (err) FAIL_WITH(err);
  int (*fn)(int, mode_t) = (int (*)(int, mode_t))real("fchmod");
  int result = fn(fd, mode);
  fault_chmod_after(result, fd);
  return result;
}

int unlink(const char *path) {
  int err = fault_before("unlink", path, NULL);
  if (err) FAIL_WITH(err);
  int (*fn)(const char *) = (int (*)(const char *))real("unlink");
  int result = fn(path);
  fault_unlink_after(result, path);
  return result;
}

int usleep(useconds_t usec) {
  /* Reports success without waiting. Sleeps are not counted or traced, so this setting shifts no
     fault point by itself. */
  if (fault_instant_sleep()) return 0;
  int (*fn)(useconds_t) = (int (*)(useconds_t))real("usleep");
  return fn(usec);
}
