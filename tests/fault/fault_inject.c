/*
 * System-call interposer for the fault and crash tests, loaded with
 * LD_PRELOAD into the product binary.  It sees every call the program makes
 * that changes the disk and can, at the N-th such call, make it fail with a
 * chosen error or kill the process right before it.  The product binary
 * carries no hook of its own; this library exists only in the test build.
 *
 * Environment:
 *   BP_FAULT_TRACE=FILE   append one line per disk-changing call:
 *                         "<n>\t<class>\t<argument>[\t<argument>]"
 *   BP_FAULT_AT=N         act at the N-th counted call (1-based)
 *   BP_FAULT_CLASSES=a,b  count only these classes (default: all)
 *   BP_FAULT_ACTION=kill  SIGKILL right before the call (default)
 *   BP_FAULT_ACTION=EIO   the call fails with that error instead (also
 *                         ENOSPC, EXDEV, EACCES, EROFS, EPERM, or a number)
 *   BP_FAULT_TRACE_OUTPUT=1   also trace each write to standard output or
 *                         error as "output fd1" or "output fd2"; these are
 *                         never counted, so they shift no fault point
 *   BP_FAULT_INSTANT_SLEEP=1   usleep returns at once
 *   BP_FAULT_SHORT_WRITES=1    each write to a file writes at most 7 bytes
 *
 * Classes: open (a file opened for writing), write, fsync, dirsync (fsync of
 * a directory), rename, exchange, stamp (utimes and relatives), unlink.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

static long call_count;

static void *real(const char *name) { return dlsym(RTLD_NEXT, name); }

static int class_counted(const char *cls) {
  const char *list = getenv("BP_FAULT_CLASSES");
  if (list == NULL || *list == '\0') return 1;
  size_t n = strlen(cls);
  for (const char *p = list; *p != '\0';) {
    const char *end = strchr(p, ',');
    size_t len = end ? (size_t)(end - p) : strlen(p);
    if (len == n && strncmp(p, cls, n) == 0) return 1;
    if (!end) break;
    p = end + 1;
  }
  return 0;
}

static int parse_errno(const char *s) {
  static const struct { const char *name; int value; } names[] = {
      {"EIO", EIO},     {"ENOSPC", ENOSPC}, {"EXDEV", EXDEV}, {"EACCES", EACCES},
      {"EROFS", EROFS}, {"EPERM", EPERM},   {"EDQUOT", EDQUOT}, {"EINVAL", EINVAL},
  };
  for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i)
    if (strcmp(s, names[i].name) == 0) return names[i].value;
  return atoi(s);
}

static void trace(const char *cls, const char *a, const char *b) {
  const char *file = getenv("BP_FAULT_TRACE");
  if (file == NULL || *file == '\0') return;
  char line[4096 * 3];
  int n = snprintf(line, sizeof line, "%ld\t%s\t%s%s%s\n", call_count, cls, a ? a : "",
                   b ? "\t" : "", b ? b : "");
  if (n < 0) return;
  if ((size_t)n >= sizeof line) n = sizeof line - 1;
  /* Raw system calls: the trace must not count or trace itself. */
  int fd = (int)syscall(SYS_openat, AT_FDCWD, file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  syscall(SYS_write, fd, line, (size_t)n);
  syscall(SYS_close, fd);
}

/* Called before each disk-changing call.  Returns 0 to go on with the real
 * call, or an error number that the call must fail with. */
static int before(const char *cls, const char *a, const char *b) {
  if (!class_counted(cls)) return 0;
  ++call_count;
  trace(cls, a, b);
  const char *at = getenv("BP_FAULT_AT");
  if (at == NULL || atol(at) != call_count) return 0;
  const char *action = getenv("BP_FAULT_ACTION");
  if (action == NULL || *action == '\0' || strcmp(action, "kill") == 0) {
    syscall(SYS_kill, getpid(), SIGKILL);
    _exit(137); /* not reached */
  }
  return parse_errno(action);
}

static const char *fd_name(int fd, char *buf, size_t size) {
  snprintf(buf, size, "fd%d", fd);
  return buf;
}

static int opens_for_writing(int flags) {
  return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0;
}

#define FAIL_WITH(err) \
  do {                 \
    errno = (err);     \
    return -1;         \
  } while (0)

typedef int (*openat_fn)(int, const char *, int, ...);

static int do_openat(const char *sym, int dirfd, const char *path, int flags, mode_t mode) {
  if (opens_for_writing(flags)) {
    int err = before("open", path, NULL);
    if (err) FAIL_WITH(err);
  }
  openat_fn fn = (openat_fn)real(sym);
  return fn(dirfd, path, flags, mode);
}

static int do_open(const char *sym, const char *path, int flags, mode_t mode) {
  if (opens_for_writing(flags)) {
    int err = before("open", path, NULL);
    if (err) FAIL_WITH(err);
  }
  int (*fn)(const char *, int, ...) = (int (*)(const char *, int, ...))real(sym);
  return fn(path, flags, mode);
}

#define MODE_ARG(flags, mode)                                   \
  mode_t mode = 0;                                              \
  if ((flags) & (O_CREAT | __O_TMPFILE)) {                      \
    va_list ap;                                                 \
    va_start(ap, flags);                                        \
    mode = (mode_t)va_arg(ap, int);                             \
    va_end(ap);                                                 \
  }

int open(const char *path, int flags, ...) {
  MODE_ARG(flags, mode);
  return do_open("open", path, flags, mode);
}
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
  /* Standard output and error are the program's messages, not the disk. */
  const char *output = getenv("BP_FAULT_TRACE_OUTPUT");
  if (fd >= 1 && fd <= 2 && output != NULL && strcmp(output, "1") == 0) {
    char name[32];
    trace("output", fd_name(fd, name, sizeof name), NULL);
  }
  if (fd > 2) {
    char name[32];
    int err = before("write", fd_name(fd, name, sizeof name), NULL);
    if (err) FAIL_WITH(err);
  }
  const char *short_writes = getenv("BP_FAULT_SHORT_WRITES");
  if (fd > 2 && short_writes != NULL && strcmp(short_writes, "1") == 0 && count > 7) count = 7;
  ssize_t (*fn)(int, const void *, size_t) = (ssize_t (*)(int, const void *, size_t))real("write");
  return fn(fd, buf, count);
}

static int sync_common(const char *sym, int fd) {
  struct stat st;
  char name[32];
  int is_dir = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  int err = before(is_dir ? "dirsync" : "fsync", fd_name(fd, name, sizeof name), NULL);
  if (err) FAIL_WITH(err);
  int (*fn)(int) = (int (*)(int))real(sym);
  return fn(fd);
}
int fsync(int fd) { return sync_common("fsync", fd); }
int fdatasync(int fd) { return sync_common("fdatasync", fd); }

int rename(const char *from, const char *to) {
  int err = before("rename", from, to);
  if (err) FAIL_WITH(err);
  int (*fn)(const char *, const char *) = (int (*)(const char *, const char *))real("rename");
  return fn(from, to);
}

int renameat(int fd1, const char *from, int fd2, const char *to) {
  int err = before("rename", from, to);
  if (err) FAIL_WITH(err);
  int (*fn)(int, const char *, int, const char *) =
      (int (*)(int, const char *, int, const char *))real("renameat");
  return fn(fd1, from, fd2, to);
}

int renameat2(int fd1, const char *from, int fd2, const char *to, unsigned int flags) {
  int err = before((flags & RENAME_EXCHANGE) ? "exchange" : "rename", from, to);
  if (err) FAIL_WITH(err);
  int (*fn)(int, const char *, int, const char *, unsigned int) =
      (int (*)(int, const char *, int, const char *, unsigned int))real("renameat2");
  return fn(fd1, from, fd2, to, flags);
}

int utimes(const char *path, const struct timeval times[2]) {
  int err = before("stamp", path, NULL);
  if (err) FAIL_WITH(err);
  int (*fn)(const char *, const struct timeval *) =
      (int (*)(const char *, const struct timeval *))real("utimes");
  return fn(path, times);
}

int utimensat(int dirfd, const char *path, const struct timespec times[2], int flags) {
  int err = before("stamp", path, NULL);
  if (err) FAIL_WITH(err);
  int (*fn)(int, const char *, const struct timespec *, int) =
      (int (*)(int, const char *, const struct timespec *, int))real("utimensat");
  return fn(dirfd, path, times, flags);
}

int unlink(const char *path) {
  int err = before("unlink", path, NULL);
  if (err) FAIL_WITH(err);
  int (*fn)(const char *) = (int (*)(const char *))real("unlink");
  return fn(path);
}

int usleep(useconds_t usec) {
  const char *instant = getenv("BP_FAULT_INSTANT_SLEEP");
  if (instant != NULL && strcmp(instant, "1") == 0) return 0;
  int (*fn)(useconds_t) = (int (*)(useconds_t))real("usleep");
  return fn(usec);
}
