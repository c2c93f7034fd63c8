/* What the interposer does around each call, on every platform; see
 * fault_inject.h. */
#include "fault_inject.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Decides for each disk-changing call whether it goes ahead, fails or ends the process, then logs
   what it did. A "before" half counts and traces the call, acts if its turn has come, and reads
   whatever the call would overwrite, such as the old inode or file offset. If it returns 0, the
   platform wrapper makes the real call and hands the result to the "after" half, which appends an
   effects line. Settings are read from the environment on each call; this counter is the only
   state that carries meaning from one call to the next. */
static long call_count;

/* An unset or empty list counts every class. Entries must match whole: for "open,write" and cls
   "write", the first entry has length 4 against 5 and is skipped, and the second matches. */
static int class_counted(const char *cls) {
  const char *list = getenv("BP_FAULT_CLASSES");
  if (list == NULL || *list == '\0') return 1;
  size_t n = strlen(cls);
  for (const char *p = list; *p != '\0';) {
    const char *end = strchr(p, ',');
    size_t len = end ? (size_t)(end - p) : strlen(p);
    if (len == n && strncmp(p, cls, n) == 0) return 1;
    if (!end) break;
    /* After a trailing comma p rests on the terminator, which ends the loop. */
    p = end + 1;
  }
  return 0;
}

static int parse_errno(const char *s) {
  static const struct {
    const char *name;
    int value;
  } names[] = {
      {"EIO", EIO},     {"ENOSPC", ENOSPC}, {"EXDEV", EXDEV},   {"EACCES", EACCES},
      {"EROFS", EROFS}, {"EPERM", EPERM},   {"EDQUOT", EDQUOT}, {"EINVAL", EINVAL},
  };
  for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i)
    if (strcmp(s, names[i].name) == 0) return names[i].value;
  /* Anything outside the table is read as a number: "5" gives 5, while an unknown word gives 0,
     which callers take as "go on". */
  return atoi(s);
}

static int switched_on(const char *name) {
  const char *value = getenv(name);
  return value != NULL && strcmp(value, "1") == 0;
}

static void trace(const char *cls, const char *a, const char *b) {
  const char *file = getenv("BP_FAULT_TRACE");
  if (file == NULL || *file == '\0') return;
  char line[4096 * 3];
  int n = snprintf(line, sizeof line, "%ld\t%s\t%s%s%s\n", call_count, cls, a ? a : "",
                   b ? "\t" : "", b ? b : "");
  if (n < 0) return;
  /* snprintf returns the length it wanted, not what it stored, so n is cut back to the characters
     really in the buffer. */
  if ((size_t)n >= sizeof line) n = sizeof line - 1;
  fault_append(file, line, (size_t)n);
}

int fault_before(const char *cls, const char *a, const char *b) {
  /* Filtering comes before counting. With classes "fsync" and BP_FAULT_AT=2, the sequence open,
     fsync, write, fsync acts at the last call, which is number 2. */
  if (!class_counted(cls)) return 0;
  ++call_count;
  /* Traced before acting, so the call at which the process is killed is still the trace's last
     line. */
  trace(cls, a, b);
  const char *at = getenv("BP_FAULT_AT");
  /* Equality makes a single call act; later ones go through. A value that is not a number reads as
     0, which the count never equals here because it was just incremented from 0 or more. */
  if (at == NULL || atol(at) != call_count) return 0;
  const char *action = getenv("BP_FAULT_ACTION");
  if (action == NULL || *action == '\0' || strcmp(action, "kill") == 0) {
    /* SIGKILL cannot be caught, so no exit handler runs and no stdio buffer is flushed, as in a
       real crash. */
    fault_signal_self(SIGKILL);
    _exit(137); /* not reached */
  }
  if (strcmp(action, "stop") == 0) {
    fault_signal_self(SIGSTOP);
    return 0;
  }
  return parse_errno(action);
}

/* `path` as a whole path: relative to the directory open at `dirfd`. */
static const char *whole_path(int dirfd, const char *path, char *out, size_t size) {
  if (path == NULL || path[0] == '/' || dirfd == AT_FDCWD) return path;
  char dir[4096];
  fault_path_of_fd(dirfd, dir, sizeof dir);
  if (dir[0] == '\0') return path;
  snprintf(out, size, "%s/%s", strcmp(dir, "/") == 0 ? "" : dir, path);
  return out;
}

int fault_before_at(const char *cls, int fd1, const char *a, int fd2, const char *b) {
  char whole_a[4096 + 256], whole_b[4096 + 256];
  return fault_before(cls, whole_path(fd1, a, whole_a, sizeof whole_a),
                      whole_path(fd2, b, whole_b, sizeof whole_b));
}

/* ------------------------------------------------------------------------
 * Effects, for the power-loss model: what each call that was made changed,
 * identified by inode, so that a file replaced by rename and a new file at
 * the same name are told apart. */

const char *fault_effects_file(void) {
  const char *file = getenv("BP_FAULT_EFFECTS");
  return file != NULL && *file != '\0' ? file : NULL;
}

static void effect(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static void effect(const char *fmt, ...) {
  const char *file = fault_effects_file();
  if (file == NULL) return;
  /* Single-threaded program: one static buffer, large enough for the hex of
   * the longest journal, which is written with one call. */
  static char line[2 * 256 * 1024 + 4096];
  va_list ap;
  va_start(ap, fmt);
  /* One byte is held back for the newline, so even a truncated line ends with one. The result is
     not null-terminated; the append goes by length. */
  int n = vsnprintf(line, sizeof line - 1, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  if ((size_t)n >= sizeof line - 1) n = sizeof line - 2;
  line[n++] = '\n';
  fault_append(file, line, (size_t)n);
}

static void format_inode(const struct stat *st, inode_text out) {
  /* Inode numbers are unique only within one device, hence the pair. */
  snprintf(out, sizeof(inode_text), "%llu:%llu", (unsigned long long)st->st_dev,
           (unsigned long long)st->st_ino);
}

void fault_inode_of_fd(int fd, inode_text out) {
  struct stat st;
  if (fstat(fd, &st) == 0) {
    format_inode(&st, out);
  } else {
    strcpy(out, "-");
  }
}

void fault_inode_at(int dirfd, const char *path, int flags, inode_text out) {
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
  /* The parent is cut from the text: "a/b" gives "a", "/x" gives "/", and "x" gives ".", which
     resolves against dirfd. */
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
  fault_inode_at(dirfd, dir, 0, out);
}

static void hex_of(const void *buf, size_t count, char *out, size_t size) {
  static const char digits[] = "0123456789abcdef";
  const unsigned char *p = buf;
  size_t i = 0;
  /* Each step needs room for two digits and the final null. With size 6, bytes 0 and 1 fit and the
     null lands at index 4. */
  for (; i < count && 2 * i + 2 < size; ++i) {
    out[2 * i] = digits[p[i] >> 4];
    out[2 * i + 1] = digits[p[i] & 15];
  }
  out[2 * i] = '\0';
}

const char *fault_fd_name(int fd, char *buf, size_t size) {
  snprintf(buf, size, "fd%d", fd);
  return buf;
}

/* O_RDONLY has no bit to test, so the writing flags are tested instead; plain reads are neither
   counted nor logged. */
static int opens_for_writing(int flags) {
  return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0;
}

int fault_open_before(int dirfd, const char *path, int flags, inode_text was) {
  strcpy(was, "-");
  if (!opens_for_writing(flags)) return 0;
  int err = fault_before("open", path, NULL);
  if (err) return err;
  /* Must be read before the call, which may create the file; "-" here and an inode afterwards mark
     a new file. */
  if (fault_effects_file() != NULL) fault_inode_at(dirfd, path, AT_SYMLINK_NOFOLLOW, was);
  return 0;
}

void fault_open_after(int result, int dirfd, const char *path, int flags, const inode_text was) {
  if (!opens_for_writing(flags) || fault_effects_file() == NULL) return;
  /* The lookups and the append below can change errno, but the program must see the value the real
     call left. */
  int saved = errno;
  inode_text now, dir;
  if (result >= 0) {
    fault_inode_of_fd(result, now);
  } else {
    strcpy(now, "-");
  }
  dir_inode_at(dirfd, path, dir);
  effect("open\t%d\t%s\t%d\t%s\t%s\t%s", result, path, flags, was, now, dir);
  errno = saved;
}

int fault_write_before(int fd, size_t *count, off_t *offset) {
  *offset = 0;
  /* Standard output and error are the program's messages, not the disk. */
  if (fd >= 1 && fd <= 2 && switched_on("BP_FAULT_TRACE_OUTPUT")) {
    char name[32];
    /* Calls trace directly, so the line carries the number of the last counted call. */
    trace("output", fault_fd_name(fd, name, sizeof name), NULL);
  }
  if (fd <= 2) return 0;
  char name[32];
  int err = fault_before("write", fault_fd_name(fd, name, sizeof name), NULL);
  if (err) return err;
  /* The caller passes the shortened count to the real write. A program that loops over 20 bytes
     then makes three counted calls, of 7, 7 and 6 bytes. */
  if (switched_on("BP_FAULT_SHORT_WRITES") && *count > 7) *count = 7;
  /* Read now because the write itself moves the offset. */
  if (fault_effects_file() != NULL) *offset = lseek(fd, 0, SEEK_CUR);
  return 0;
}

void fault_write_after(ssize_t result, int fd, const void *buf, off_t offset) {
  if (fd <= 2 || fault_effects_file() == NULL) return;
  int saved = errno;
  static char hex[2 * 256 * 1024 + 2];
  inode_text ino;
  fault_inode_of_fd(fd, ino);
  /* Logs the bytes the call accepted, not those requested; a failed write gives an empty hex
     field. */
  hex_of(buf, result > 0 ? (size_t)result : 0, hex, sizeof hex);
  effect("write\t%zd\t%s\t%lld\t%s", result, ino, (long long)offset, hex);
  errno = saved;
}

/* Whether BP_FAULT_DROP_SYNC names the file or directory open at `fd`. */
static int sync_dropped(int fd) {
  const char *drop = getenv("BP_FAULT_DROP_SYNC");
  if (drop == NULL || *drop == '\0') return 0;
  char path[4096];
  fault_path_of_fd(fd, path, sizeof path);
  /* An exact text comparison, so BP_FAULT_DROP_SYNC must be spelled as the platform reports the
     path. An unknown path is "" and never matches. */
  return strcmp(path, drop) == 0;
}

/* Fills in sync before the fault decision, so a dropped sync is still counted and can still be
   made to fail. If fstat fails, the class is "fsync". */
int fault_sync_before(int fd, struct fault_sync *sync) {
  struct stat st;
  char name[32];
  int is_dir = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  sync->dropped = sync_dropped(fd);
  sync->cls = is_dir ? "dirsync" : "fsync";
  return fault_before(sync->cls, fault_fd_name(fd, name, sizeof name),
                      sync->dropped ? "dropped" : NULL);
}

void fault_sync_after(const struct fault_sync *sync, int fd, int result) {
  if (fault_effects_file() == NULL) return;
  int saved = errno;
  inode_text ino;
  fault_inode_of_fd(fd, ino);
  effect("%s\t%d\t%s\t%d", sync->cls, result, ino, sync->dropped);
  errno = saved;
}

void fault_rename_after(const char *cls, int result, int fd1, const char *from, int fd2,
                        const char *to, unsigned int flags) {
  if (fault_effects_file() == NULL) return;
  int saved = errno;
  inode_text dir1, dir2;
  /* Looking up the parents after the call works because a rename changes their entries, not their
     own inodes. */
  dir_inode_at(fd1, from, dir1);
  dir_inode_at(fd2, to, dir2);
  effect("%s\t%d\t%s\t%s\t%s\t%s\t%u", cls, result, from, to, dir1, dir2, flags);
  errno = saved;
}

static void stamp_effect(int result, const char *path, const inode_text ino) {
  effect("stamp\t%d\t%s\t%s", result, path, ino);
}

void fault_stamp_after(int result, const char *path, int dirfd, int at_flags) {
  if (fault_effects_file() == NULL) return;
  int saved = errno;
  inode_text ino;
  /* at_flags must match the stamping call, so that the inode logged is the link or its target,
     whichever was stamped. */
  fault_inode_at(dirfd, path, at_flags, ino);
  stamp_effect(result, path, ino);
  errno = saved;
}

void fault_stamp_fd_after(int result, const char *path, int fd) {
  if (fault_effects_file() == NULL) return;
  int saved = errno;
  inode_text ino;
  fault_inode_of_fd(fd, ino);
  stamp_effect(result, path, ino);
  errno = saved;
}

void fault_chmod_after(int result, int fd) {
  if (fault_effects_file() == NULL) return;
  int saved = errno;
  inode_text ino;
  fault_inode_of_fd(fd, ino);
  effect("chmod\t%d\t%s", result, ino);
  errno = saved;
}

void fault_unlink_after(int result, const char *path) {
  if (fault_effects_file() == NULL) return;
  int saved = errno;
  inode_text dir;
  /* The removed entry can no longer be looked up by name, so the line identifies it by path and
     parent directory. */
  dir_inode_at(AT_FDCWD, path, dir);
  effect("unlink\t%d\t%s\t%s", result, path, dir);
  errno = saved;
}

int fault_instant_sleep(void) { return switched_on("BP_FAULT_INSTANT_SLEEP"); }
