/* The interposer on macOS, loaded with DYLD_INSERT_LIBRARIES.  A function
 * of the same name would not be found before the C library's there (each
 * import names the library it comes from); dyld instead reads the
 * __DATA,__interpose table below and sends every other image's calls of the
 * second function to the first.  Calls made from this library itself are
 * left alone, so its own open, write and fcntl reach the C library.  What
 * each replacement does around the call is in fault_inject.c.
 *
 * The table must name every call the product imports that changes the disk:
 * scripts/check-macos reads the names from the INTERPOSE lines below and
 * fails on an import that is neither here nor in harmless-imports-macos.txt. */
#include "fault_inject.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/param.h>
#include <sys/time.h>
#include <unistd.h>

void fault_append(const char *file, const char *line, size_t n) {
  int fd = open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)write(fd, line, n);
  close(fd);
}

void fault_signal_self(int sig) { kill(getpid(), sig); }

void fault_path_of_fd(int fd, char *out, size_t size) {
  char path[MAXPATHLEN];
  if (fcntl(fd, F_GETPATH, path) != 0) path[0] = '\0';
  snprintf(out, size, "%s", path);
}

static mode_t mode_arg(int flags, va_list ap) {
  return (flags & O_CREAT) ? (mode_t)va_arg(ap, int) : 0;
}

static int interposed_open(const char *path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  inode_text was;
  int err = fault_open_before(AT_FDCWD, path, flags, was);
  if (err) FAIL_WITH(err);
  int result = open(path, flags, mode);
  fault_open_after(result, AT_FDCWD, path, flags, was);
  return result;
}

static int interposed_openat(int dirfd, const char *path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  inode_text was;
  int err = fault_open_before(dirfd, path, flags, was);
  if (err) FAIL_WITH(err);
  int result = openat(dirfd, path, flags, mode);
  fault_open_after(result, dirfd, path, flags, was);
  return result;
}

static ssize_t interposed_write(int fd, const void *buf, size_t count) {
  off_t offset;
  int err = fault_write_before(fd, &count, &offset);
  if (err) FAIL_WITH(err);
  ssize_t result = write(fd, buf, count);
  fault_write_after(result, fd, buf, offset);
  return result;
}

/* F_FULLFSYNC is the sync that reaches the drive on macOS; fsync is the
 * fallback where a volume does not support it.  Both count as syncs. */
static int full_fsync(int fd) { return fcntl(fd, F_FULLFSYNC); }

static int sync_common(int (*call)(int), int fd) {
  struct fault_sync sync;
  int err = fault_sync_before(fd, &sync);
  if (err) FAIL_WITH(err);
  int result = sync.dropped ? 0 : call(fd);
  fault_sync_after(&sync, fd, result);
  return result;
}

static int interposed_fsync(int fd) { return sync_common(fsync, fd); }

/* The third argument is an int or a pointer, as the command says, or
 * absent; it is passed on as it came. */
static int interposed_fcntl(int fd, int cmd, ...) {
  if (cmd == F_FULLFSYNC) return sync_common(full_fsync, fd);
  switch (cmd) {
    case F_GETFD:
    case F_GETFL:
    case F_GETOWN:
    case F_GETNOSIGPIPE:
    case F_BARRIERFSYNC:
      return fcntl(fd, cmd);
    case F_DUPFD:
    case F_DUPFD_CLOEXEC:
    case F_SETFD:
    case F_SETFL:
    case F_SETOWN:
    case F_NOCACHE:
    case F_RDAHEAD:
    case F_SETNOSIGPIPE: {
      va_list ap;
      va_start(ap, cmd);
      int value = va_arg(ap, int);
      va_end(ap);
      return fcntl(fd, cmd, value);
    }
    default: {
      va_list ap;
      va_start(ap, cmd);
      void *pointer = va_arg(ap, void *);
      va_end(ap);
      return fcntl(fd, cmd, pointer);
    }
  }
}

static int interposed_rename(const char *from, const char *to) {
  int err = fault_before("rename", from, to);
  if (err) FAIL_WITH(err);
  int result = rename(from, to);
  fault_rename_after("rename", result, AT_FDCWD, from, AT_FDCWD, to, 0);
  return result;
}

static int interposed_renameat(int fd1, const char *from, int fd2, const char *to) {
  int err = fault_before_at("rename", fd1, from, fd2, to);
  if (err) FAIL_WITH(err);
  int result = renameat(fd1, from, fd2, to);
  fault_rename_after("rename", result, fd1, from, fd2, to, 0);
  return result;
}

/* The class, and the flags as the effects line numbers them. */
static const char *rename_class(unsigned int flags, unsigned int *effect_flags) {
  *effect_flags = ((flags & RENAME_EXCL) ? FAULT_RENAME_NOREPLACE : 0) |
                  ((flags & RENAME_SWAP) ? FAULT_RENAME_EXCHANGE : 0);
  return (flags & RENAME_SWAP) ? "exchange" : "rename";
}

static int interposed_renameatx_np(int fd1, const char *from, int fd2, const char *to,
                                   unsigned int flags) {
  unsigned int effect_flags;
  const char *cls = rename_class(flags, &effect_flags);
  int err = fault_before_at(cls, fd1, from, fd2, to);
  if (err) FAIL_WITH(err);
  int result = renameatx_np(fd1, from, fd2, to, flags);
  fault_rename_after(cls, result, fd1, from, fd2, to, effect_flags);
  return result;
}

static int interposed_renamex_np(const char *from, const char *to, unsigned int flags) {
  unsigned int effect_flags;
  const char *cls = rename_class(flags, &effect_flags);
  int err = fault_before(cls, from, to);
  if (err) FAIL_WITH(err);
  int result = renamex_np(from, to, flags);
  fault_rename_after(cls, result, AT_FDCWD, from, AT_FDCWD, to, effect_flags);
  return result;
}

static int interposed_utimes(const char *path, const struct timeval times[2]) {
  int err = fault_before("stamp", path, NULL);
  if (err) FAIL_WITH(err);
  int result = utimes(path, times);
  fault_stamp_after(result, path, AT_FDCWD, 0);
  return result;
}

static int interposed_utimensat(int dirfd, const char *path, const struct timespec times[2],
                                int flags) {
  int err = fault_before("stamp", path, NULL);
  if (err) FAIL_WITH(err);
  int result = utimensat(dirfd, path, times, flags);
  fault_stamp_after(result, path, dirfd, flags & AT_SYMLINK_NOFOLLOW);
  return result;
}

static int interposed_futimes(int fd, const struct timeval times[2]) {
  char path[MAXPATHLEN];
  fault_path_of_fd(fd, path, sizeof path);
  int err = fault_before("stamp", path, NULL);
  if (err) FAIL_WITH(err);
  int result = futimes(fd, times);
  fault_stamp_fd_after(result, path, fd);
  return result;
}

static int interposed_futimens(int fd, const struct timespec times[2]) {
  char path[MAXPATHLEN];
  fault_path_of_fd(fd, path, sizeof path);
  int err = fault_before("stamp", path, NULL);
  if (err) FAIL_WITH(err);
  int result = futimens(fd, times);
  fault_stamp_fd_after(result, path, fd);
  return result;
}

static int interposed_fchmod(int fd, mode_t mode) {
  char name[32];
  int err = fault_before("chmod", fault_fd_name(fd, name, sizeof name), NULL);
  if (err) FAIL_WITH(err);
  int result = fchmod(fd, mode);
  fault_chmod_after(result, fd);
  return result;
}

static int interposed_unlink(const char *path) {
  int err = fault_before("unlink", path, NULL);
  if (err) FAIL_WITH(err);
  int result = unlink(path);
  fault_unlink_after(result, path);
  return result;
}

static int interposed_usleep(useconds_t usec) {
  if (fault_instant_sleep()) return 0;
  return usleep(usec);
}

/* One entry per line, the replaced call last: scripts/check-macos reads the
 * names from here. */
struct interpose {
  void (*replacement)(void);
  void (*replaced)(void);
};
#define INTERPOSE(replaced)                                                                    \
  __attribute__((used)) static const struct interpose interpose_##replaced                     \
      __attribute__((section("__DATA,__interpose"))) = {(void (*)(void))interposed_##replaced, \
                                                        (void (*)(void))replaced}

INTERPOSE(open);
INTERPOSE(openat);
INTERPOSE(write);
INTERPOSE(fsync);
INTERPOSE(fcntl);
INTERPOSE(rename);
INTERPOSE(renameat);
INTERPOSE(renamex_np);
INTERPOSE(renameatx_np);
INTERPOSE(utimes);
INTERPOSE(utimensat);
INTERPOSE(futimes);
INTERPOSE(futimens);
INTERPOSE(fchmod);
INTERPOSE(unlink);
INTERPOSE(usleep);
