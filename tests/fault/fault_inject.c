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
 *   BP_FAULT_ACTION=stop  SIGSTOP right before the call, which is then made
 *                         once the process is continued (SIGCONT): a test
 *                         can change the disk at that instant
 *   BP_FAULT_ACTION=EIO   the call fails with that error instead (also
 *                         ENOSPC, EXDEV, EACCES, EROFS, EPERM, or a number)
 *   BP_FAULT_TRACE_OUTPUT=1   also trace each write to standard output or
 *                         error as "output fd1" or "output fd2"; these are
 *                         never counted, so they shift no fault point
 *   BP_FAULT_INSTANT_SLEEP=1   usleep returns at once
 *   BP_FAULT_SHORT_WRITES=1    each write to a file writes at most 7 bytes
 *   BP_FAULT_DROP_SYNC=PATH    an fsync of the file or directory at PATH
 *                         returns success without syncing, as if a drive
 *                         had lost it; its trace line ends "\tdropped"
 *   BP_FAULT_EFFECTS=FILE append, after each disk-changing call that was made
 *                         (whatever BP_FAULT_CLASSES says), one line with
 *                         what the call changed, for the power-loss model:
 *       open\t<result>\t<path>\t<flags>\t<inode before>\t<inode after>\t<directory inode>
 *       write\t<result>\t<inode>\t<offset>\t<the bytes written, in hex>
 *       fsync\t<result>\t<inode>\t<1 if dropped, else 0>   (dirsync likewise)
 *       rename\t<result>\t<from>\t<to>\t<from's directory inode>\t<to's directory inode>\t<flags>
 *                         (exchange likewise)
 *       stamp\t<result>\t<path>\t<inode>
 *       chmod\t<result>\t<inode>
 *       unlink\t<result>\t<path>\t<directory inode>
 *     An inode is "<device>:<inode number>", or "-" where there is none.
 *
 * Classes: open (a file opened for writing or created), write, fsync,
 * dirsync (fsync of a directory), rename, exchange, stamp (utimes and
 * relatives), chmod (fchmod), unlink.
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
  if (strcmp(action, "stop") == 0) {
    syscall(SYS_kill, getpid(), SIGSTOP);
    return 0;
  }
  return parse_errno(action);
}

/* ------------------------------------------------------------------------
 * Effects, for the power-loss model: what each call that was made changed,
 * identified by inode, so that a file replaced by rename and a new file at
 * the same name are told apart. */

static const char *effects_file(void) {
  const char *file = getenv("BP_FAULT_EFFECTS");
  return file != NULL && *file != '\0' ? file : NULL;
}

static void effect(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static void effect(const char *fmt, ...) {
  const char *file = effects_file();
  if (file == NULL) return;
  /* Single-threaded program: one static buffer, large enough for the hex of
   * the longest journal, which is written with one call. */
  static char line[2 * 256 * 1024 + 4096];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(line, sizeof line - 1, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  if ((size_t)n >= sizeof line - 1) n = sizeof line - 2;
  line[n++] = '\n';
  int fd = (int)syscall(SYS_openat, AT_FDCWD, file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  syscall(SYS_write, fd, line, (size_t)n);
  syscall(SYS_close, fd);
}

typedef char inode_text[64];

static void format_inode(const struct stat *st, inode_text out) {
  snprintf(out, sizeof(inode_text), "%llu:%llu", (unsigned long long)st->st_dev,
           (unsigned long long)st->st_ino);
}

static void inode_of_fd(int fd, inode_text out) {
  struct stat st;
  if (fstat(fd, &st) == 0) {
    format_inode(&st, out);
  } else {
    strcpy(out, "-");
  }
}

/* flags: AT_SYMLINK_NOFOLLOW for the entry itself, 0 for what it leads to. */
static void inode_at(int dirfd, const char *path, int flags, inode_text out) {
  struct stat st;
  if (fstatat(dirfd, path, &st, flags) == 0) {
    format_inode(&st, out);
  } else {
    strcpy(out, "-");
  }
}

/* The inode of the directory that holds `path` (relative to dirfd). */
static void dir_inode_at(int dirfd, const char *path, inode_text out) {
  char dir[4096];
  const char *slash = strrchr(path, '/');
  if (slash == NULL) {
    strcpy(dir, ".");
  } else if (slash == path) {
    strcpy(dir, "/");
  } else {
    size_t len = (size_t)(slash - path);
    if (len >= sizeof dir) len = sizeof dir - 1;
    memcpy(dir, path, len);
    dir[len] = '\0';
  }
  inode_at(dirfd, dir, 0, out);
}

/* The path an open file descriptor refers to, or "" if unknown. */
static void path_of_fd(int fd, char *out, size_t size) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, out, size - 1);
  out[n > 0 ? n : 0] = '\0';
}

static void hex_of(const void *buf, size_t count, char *out, size_t size) {
  static const char digits[] = "0123456789abcdef";
  const unsigned char *p = buf;
  size_t i = 0;
  for (; i < count && 2 * i + 2 < size; ++i) {
    out[2 * i] = digits[p[i] >> 4];
    out[2 * i + 1] = digits[p[i] & 15];
  }
  out[2 * i] = '\0';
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

static void open_effect(int result, int dirfd, const char *path, int flags, const inode_text was) {
  inode_text now, dir;
  if (result >= 0) {
    inode_of_fd(result, now);
  } else {
    strcpy(now, "-");
  }
  dir_inode_at(dirfd, path, dir);
  effect("open\t%d\t%s\t%d\t%s\t%s\t%s", result, path, flags, was, now, dir);
}

static int do_openat(const char *sym, int dirfd, const char *path, int flags, mode_t mode) {
  inode_text was = "-";
  int writing = opens_for_writing(flags);
  if (writing) {
    int err = before("open", path, NULL);
    if (err) FAIL_WITH(err);
    if (effects_file() != NULL) inode_at(dirfd, path, AT_SYMLINK_NOFOLLOW, was);
  }
  openat_fn fn = (openat_fn)real(sym);
  int result = fn(dirfd, path, flags, mode);
  if (writing && effects_file() != NULL) {
    int saved = errno;
    open_effect(result, dirfd, path, flags, was);
    errno = saved;
  }
  return result;
}

static int do_open(const char *sym, const char *path, int flags, mode_t mode) {
  inode_text was = "-";
  int writing = opens_for_writing(flags);
  if (writing) {
    int err = before("open", path, NULL);
    if (err) FAIL_WITH(err);
    if (effects_file() != NULL) inode_at(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, was);
  }
  int (*fn)(const char *, int, ...) = (int (*)(const char *, int, ...))real(sym);
  int result = fn(path, flags, mode);
  if (writing && effects_file() != NULL) {
    int saved = errno;
    open_effect(result, AT_FDCWD, path, flags, was);
    errno = saved;
  }
  return result;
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
  off_t offset = fd > 2 && effects_file() != NULL ? lseek(fd, 0, SEEK_CUR) : 0;
  ssize_t (*fn)(int, const void *, size_t) = (ssize_t (*)(int, const void *, size_t))real("write");
  ssize_t result = fn(fd, buf, count);
  if (fd > 2 && effects_file() != NULL) {
    int saved = errno;
    static char hex[2 * 256 * 1024 + 2];
    inode_text ino;
    inode_of_fd(fd, ino);
    hex_of(buf, result > 0 ? (size_t)result : 0, hex, sizeof hex);
    effect("write\t%zd\t%s\t%lld\t%s", result, ino, (long long)offset, hex);
    errno = saved;
  }
  return result;
}

/* Whether BP_FAULT_DROP_SYNC names the file or directory open at `fd`. */
static int sync_dropped(int fd) {
  const char *drop = getenv("BP_FAULT_DROP_SYNC");
  if (drop == NULL || *drop == '\0') return 0;
  char path[4096];
  path_of_fd(fd, path, sizeof path);
  return strcmp(path, drop) == 0;
}

static int sync_common(const char *sym, int fd) {
  struct stat st;
  char name[32];
  int is_dir = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  int dropped = sync_dropped(fd);
  const char *cls = is_dir ? "dirsync" : "fsync";
  int err = before(cls, fd_name(fd, name, sizeof name), dropped ? "dropped" : NULL);
  if (err) FAIL_WITH(err);
  int result = 0;
  if (!dropped) {
    int (*fn)(int) = (int (*)(int))real(sym);
    result = fn(fd);
  }
  if (effects_file() != NULL) {
    int saved = errno;
    inode_text ino;
    inode_of_fd(fd, ino);
    effect("%s\t%d\t%s\t%d", cls, result, ino, dropped);
    errno = saved;
  }
  return result;
}
int fsync(int fd) { return sync_common("fsync", fd); }
int fdatasync(int fd) { return sync_common("fdatasync", fd); }

static void rename_effect(const char *cls, int result, int fd1, const char *from, int fd2,
                          const char *to, unsigned int flags) {
  if (effects_file() == NULL) return;
  int saved = errno;
  inode_text dir1, dir2;
  dir_inode_at(fd1, from, dir1);
  dir_inode_at(fd2, to, dir2);
  effect("%s\t%d\t%s\t%s\t%s\t%s\t%u", cls, result, from, to, dir1, dir2, flags);
  errno = saved;
}

int rename(const char *from, const char *to) {
  int err = before("rename", from, to);
  if (err) FAIL_WITH(err);
  int (*fn)(const char *, const char *) = (int (*)(const char *, const char *))real("rename");
  int result = fn(from, to);
  rename_effect("rename", result, AT_FDCWD, from, AT_FDCWD, to, 0);
  return result;
}

int renameat(int fd1, const char *from, int fd2, const char *to) {
  int err = before("rename", from, to);
  if (err) FAIL_WITH(err);
  int (*fn)(int, const char *, int, const char *) =
      (int (*)(int, const char *, int, const char *))real("renameat");
  int result = fn(fd1, from, fd2, to);
  rename_effect("rename", result, fd1, from, fd2, to, 0);
  return result;
}

int renameat2(int fd1, const char *from, int fd2, const char *to, unsigned int flags) {
  const char *cls = (flags & RENAME_EXCHANGE) ? "exchange" : "rename";
  int err = before(cls, from, to);
  if (err) FAIL_WITH(err);
  int (*fn)(int, const char *, int, const char *, unsigned int) =
      (int (*)(int, const char *, int, const char *, unsigned int))real("renameat2");
  int result = fn(fd1, from, fd2, to, flags);
  rename_effect(cls, result, fd1, from, fd2, to, flags);
  return result;
}

static void stamp_effect(int result, const char *path, const inode_text ino) {
  if (effects_file() == NULL) return;
  int saved = errno;
  effect("stamp\t%d\t%s\t%s", result, path, ino);
  errno = saved;
}

int utimes(const char *path, const struct timeval times[2]) {
  int err = before("stamp", path, NULL);
  if (err) FAIL_WITH(err);
  int (*fn)(const char *, const struct timeval *) =
      (int (*)(const char *, const struct timeval *))real("utimes");
  int result = fn(path, times);
  inode_text ino = "-";
  if (effects_file() != NULL) inode_at(AT_FDCWD, path, 0, ino);
  stamp_effect(result, path, ino);
  return result;
}

int utimensat(int dirfd, const char *path, const struct timespec times[2], int flags) {
  int err = before("stamp", path, NULL);
  if (err) FAIL_WITH(err);
  int (*fn)(int, const char *, const struct timespec *, int) =
      (int (*)(int, const char *, const struct timespec *, int))real("utimensat");
  int result = fn(dirfd, path, times, flags);
  inode_text ino = "-";
  if (effects_file() != NULL) inode_at(dirfd, path, flags & AT_SYMLINK_NOFOLLOW, ino);
  stamp_effect(result, path, ino);
  return result;
}

/* The stamps through a descriptor name the file by the path it was opened
 * at, as the program's messages do. */
int futimes(int fd, const struct timeval times[2]) {
  char path[4096];
  path_of_fd(fd, path, sizeof path);
  int err = before("stamp", path, NULL);
  if (err) FAIL_WITH(err);
  int (*fn)(int, const struct timeval *) = (int (*)(int, const struct timeval *))real("futimes");
  int result = fn(fd, times);
  inode_text ino = "-";
  if (effects_file() != NULL) inode_of_fd(fd, ino);
  stamp_effect(result, path, ino);
  return result;
}

int futimens(int fd, const struct timespec times[2]) {
  char path[4096];
  path_of_fd(fd, path, sizeof path);
  int err = before("stamp", path, NULL);
  if (err) FAIL_WITH(err);
  int (*fn)(int, const struct timespec *) = (int (*)(int, const struct timespec *))real("futimens");
  int result = fn(fd, times);
  inode_text ino = "-";
  if (effects_file() != NULL) inode_of_fd(fd, ino);
  stamp_effect(result, path, ino);
  return result;
}

int fchmod(int fd, mode_t mode) {
  char name[32];
  int err = before("chmod", fd_name(fd, name, sizeof name), NULL);
  if (err) FAIL_WITH(err);
  int (*fn)(int, mode_t) = (int (*)(int, mode_t))real("fchmod");
  int result = fn(fd, mode);
  if (effects_file() != NULL) {
    int saved = errno;
    inode_text ino;
    inode_of_fd(fd, ino);
    effect("chmod\t%d\t%s", result, ino);
    errno = saved;
  }
  return result;
}

int unlink(const char *path) {
  int err = before("unlink", path, NULL);
  if (err) FAIL_WITH(err);
  int (*fn)(const char *) = (int (*)(const char *))real("unlink");
  int result = fn(path);
  if (effects_file() != NULL) {
    int saved = errno;
    inode_text dir;
    dir_inode_at(AT_FDCWD, path, dir);
    effect("unlink\t%d\t%s\t%s", result, path, dir);
    errno = saved;
  }
  return result;
}

int usleep(useconds_t usec) {
  const char *instant = getenv("BP_FAULT_INSTANT_SLEEP");
  if (instant != NULL && strcmp(instant, "1") == 0) return 0;
  int (*fn)(useconds_t) = (int (*)(useconds_t))real("usleep");
  return fn(usec);
}
