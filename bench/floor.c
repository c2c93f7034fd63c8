/* The floor of each step: the least a separate process must do on the file
 * system to carry that step out with the same crash safety, and nothing
 * else.  It checks the journal's directory (stat), holds the journal's
 * lock for the whole run (one open of "<journal>.lock", its fstat and one
 * flock), reads the journal, resolves the app directory once, opens it
 * (no link followed) and checks it is the directory the recorded names lie
 * in (fstat, one stat of their directory), and then works only relative to
 * it: probes the bundles with fstatat, makes sure the names the step or a
 * later one moves a build to are free, opens each bundle it reads (its
 * descriptor's fstat is its probe) and reads its Info.plist (found by an
 * fstatat of Contents and of WrappedBundle and a failed open of
 * Info-macos.plist, then one open and one read), writes each journal
 * version through a temporary file (fstat, one write, fsync, lstat to see
 * it is still the file written, rename, directory fsync), makes the same
 * exchange or no-replace rename with an fsync of the app directory, probes
 * the moved names again, and stamps a moved build durably (open it, set its
 * times, fsync it).  prepare also takes each bundle's birth time (statx of
 * its descriptor, in place of the fstat) and makes sure the journal does
 * not lie inside a bundle (its directory resolved, then an lstat of each
 * directory up to the root).  It is what bundle-pivot is measured against;
 * it makes every call a correct step needs, checks only what it needs to
 * find its way and trusts the rest. *
 *     floor prepare <journal> D S B | swap | backup | commit | rollback <journal>
 *
 * The journal it writes holds the same lines as bundle-pivot's, so either
 * program can be timed on the same road. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

enum { kEntries = 32, kText = 4096 };

/* Keys and values point into the journal as read, or into `texts` where
 * the run set them: a few pages in all, as bundle-pivot's table. */
static struct {
  int count;
  const char* key[kEntries];
  const char* value[kEntries];
} table;
static char texts[kEntries * 4 * kText];
static size_t texts_used;

static void die(const char* what, const char* path) {
  char msg[1200];
  int n = snprintf(msg, sizeof msg, "floor: %s %s: %s\n", what, path, strerror(errno));
  if (n > 0) (void)!write(2, msg, (size_t)n < sizeof msg ? (size_t)n : sizeof msg - 1);
  exit(1);
}

/* A copy of `src` in `texts`, cut as the journal's own reader cuts it. */
static const char* keep_text(const char* src) {
  size_t n = strlen(src);
  if (n >= kText) n = kText - 1;
  if (n + 1 > sizeof texts - texts_used) {
    errno = ENOMEM;
    die("out of room for", src);
  }
  char* dst = texts + texts_used;
  memcpy(dst, src, n);
  dst[n] = '\0';
  texts_used += n + 1;
  return dst;
}

static const char* get(const char* key) {
  for (int i = 0; i < table.count; ++i) {
    if (strcmp(table.key[i], key) == 0) return table.value[i];
  }
  errno = ENOENT;
  die("journal lacks", key);
  return NULL;
}

static void set(const char* key, const char* value) {
  int i = 0;
  while (i < table.count && strcmp(table.key[i], key) != 0) ++i;
  if (i == table.count) {
    if (table.count == kEntries) die("journal full at", key);
    ++table.count;
    table.key[i] = keep_text(key);
  }
  table.value[i] = keep_text(value);
}

/* The effective user, asked of the system once: it never changes in a run. */
static uid_t effective_uid(void) {
  static int known;
  static uid_t euid;
  if (!known) {
    euid = geteuid();
    known = 1;
  }
  return euid;
}

/* The whole of a small file into `buf`, NUL-terminated: open, one read,
 * close.  A read that leaves the buffer unfilled has reached the end of a
 * regular file; a file that fills it is too large for this floor.  When
 * `trusted` is given, the file must also be a regular file of the effective
 * user that nobody else may write (fstat and the effective user), as the
 * journal must. */
static size_t read_file(int dir, const char* path, char* buf, size_t size, int trusted) {
  int fd = openat(dir, path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) die("cannot open", path);
  if (trusted) {
    struct stat st;
    if (fstat(fd, &st) != 0) die("cannot stat", path);
    if (!S_ISREG(st.st_mode) || st.st_uid != effective_uid() ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
      errno = EPERM;
      die("untrusted", path);
    }
  }
  ssize_t got = read(fd, buf, size - 1);
  if (got < 0) die("cannot read", path);
  if ((size_t)got == size - 1) {
    errno = EFBIG;
    die("too large:", path);
  }
  close(fd);
  buf[got] = '\0';
  return (size_t)got;
}

static void read_journal(const char* path) {
  static char buf[kEntries * 2 * kText];
  read_file(AT_FDCWD, path, buf, sizeof buf, 1);
  for (char* line = buf; *line != '\0';) {
    char* end = strchr(line, '\n');
    if (end == NULL) break;
    *end = '\0';
    char* tab = strchr(line, '\t');
    if (tab != NULL && table.count < kEntries) {
      *tab = '\0';
      table.key[table.count] = line;
      table.value[table.count] = tab + 1;
      ++table.count;
    }
    line = end + 1;
  }
}

static void sync_dir_of(const char* path) {
  char copy[PATH_MAX];
  snprintf(copy, sizeof copy, "%s", path);
  const char* dir = dirname(copy);
  int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) die("cannot open", dir);
  if (fsync(fd) != 0) die("cannot sync", dir);
  close(fd);
}

/* The temporary file's identity is taken when it is created and checked
 * before the rename, so that a file put in its place by someone else never
 * becomes the journal. */
static void write_journal(const char* path) {
  static char buf[kEntries * 2 * kText];
  size_t used = 0;
  for (int i = 0; i < table.count; ++i) {
    used +=
        (size_t)snprintf(buf + used, sizeof buf - used, "%s\t%s\n", table.key[i], table.value[i]);
  }
  char temp[PATH_MAX];
  snprintf(temp, sizeof temp, "%s.tmp", path);
  int fd = open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) die("cannot create", temp);
  struct stat written, now;
  if (fstat(fd, &written) != 0) die("cannot stat", temp);
  if (write(fd, buf, used) != (ssize_t)used) die("cannot write", temp);
  if (fsync(fd) != 0) die("cannot sync", temp);
  close(fd);
  if (lstat(temp, &now) != 0 || now.st_dev != written.st_dev || now.st_ino != written.st_ino) {
    die("replaced:", temp);
  }
  if (rename(temp, path) != 0) die("cannot rename", temp);
  sync_dir_of(path);
}

/* Nobody but the user (or root) may own the journal's directory, and
 * nobody else may write it, sticky or not: else the journal could be
 * replaced between runs. */
static void check_journal_dir(const char* journal) {
  char copy[PATH_MAX];
  snprintf(copy, sizeof copy, "%s", journal);
  const char* dir = dirname(copy);
  struct stat st;
  if (stat(dir, &st) != 0) die("cannot stat", dir);
  if ((st.st_uid != effective_uid() && st.st_uid != 0) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    errno = EPERM;
    die("untrusted", dir);
  }
}

/* One run per journal: an exclusive lock on "<journal>.lock", never waited
 * for, held until the process ends.  The lock file must be a regular file
 * of the user that nobody else may write: anyone who can open it can hold
 * the lock and keep every run out. */
static void lock_journal(const char* journal) {
  check_journal_dir(journal);
  char path[PATH_MAX];
  snprintf(path, sizeof path, "%s.lock", journal);
  int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) die("cannot open", path);
  struct stat st;
  if (fstat(fd, &st) != 0) die("cannot stat", path);
  if (!S_ISREG(st.st_mode) || st.st_uid != effective_uid() ||
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    errno = EPERM;
    die("untrusted", path);
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) die("busy:", path);
}

static void record(const char* journal, const char* phase, const char* pending) {
  if (phase != NULL) set("phase", phase);
  set("pending", pending);
  write_journal(journal);
}

static void status(const char* line) {
  size_t n = strlen(line);
  (void)!write(1, line, n);
}

/* The app directory, open for the whole run: every probe, read, move,
 * stamp and sync of a bundle is made relative to it, by the name's last
 * component, so that no link on the way can send a move elsewhere. */
static int app = -1;

static const char* name_of(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash != NULL ? slash + 1 : path;
}

/* The app directory resolved once, opened without following a link, and
 * checked to be the directory the recorded names lie in (the names of a
 * journal share one directory text, so one stat of it). */
static void open_app(const char* parent, const char* name_path, char* resolved) {
  char copy[PATH_MAX];
  if (realpath(parent, resolved) == NULL) die("cannot resolve", parent);
  app = open(resolved, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (app < 0) die("cannot open", resolved);
  struct stat opened, named;
  snprintf(copy, sizeof copy, "%s", name_path);
  if (fstat(app, &opened) != 0 || stat(dirname(copy), &named) != 0 ||
      opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
    errno = ESTALE;
    die("not the app directory:", resolved);
  }
}

static struct stat probe(const char* path) {
  struct stat st;
  if (fstatat(app, name_of(path), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) {
    die("not a directory:", path);
  }
  return st;
}

static void expect_ino(const char* path, const char* key) {
  if ((unsigned long long)probe(path).st_ino != strtoull(get(key), NULL, 10)) {
    errno = ESTALE;
    die("unexpected bundle at", path);
  }
}

/* A bundle that is read is opened (no link followed) and its descriptor's
 * identity is its probe: what a build says of itself is said by the
 * directory the journal names. */
static int open_bundle(const char* path, unsigned long long ino) {
  int fd = openat(app, name_of(path), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) die("cannot open", path);
  if ((unsigned long long)st.st_ino != ino) {
    errno = ESTALE;
    die("unexpected bundle at", path);
  }
  return fd;
}

/* The string after <key>KEY</key> in an XML Info.plist: enough for the
 * bundles this floor is run on. */
static void plist_string(const char* doc, const char* key, char* out, size_t size) {
  char tag[128];
  snprintf(tag, sizeof tag, "<key>%s</key>", key);
  const char* at = strstr(doc, tag);
  const char* start = at != NULL ? strstr(at, "<string>") : NULL;
  const char* end = start != NULL ? strstr(start, "</string>") : NULL;
  if (end == NULL) {
    errno = ENOENT;
    die("no value for", key);
  }
  start += 8;
  snprintf(out, size, "%.*s", (int)(end - start), start);
}

/* Finding the Info.plist by the lookup rule, in the usual bundle: an entry
 * named Contents that is a directory or a link and no WrappedBundle link
 * decide the folder (an lstat each), and Info-macos.plist, which would come
 * first, is not there (its open fails).  Nothing is listed. */
static void find_info(int bundle) {
  struct stat st;
  if (fstatat(bundle, "Contents", &st, AT_SYMLINK_NOFOLLOW) != 0) die("cannot stat", "Contents");
  if (!S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) {
    errno = ENOTDIR;
    die("this floor reads only bundles with", "Contents/");
  }
  if (fstatat(bundle, "WrappedBundle", &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    errno = EEXIST;
    die("this floor reads no wrapper bundle:", "WrappedBundle");
  }
  int fd = openat(bundle, "Contents/Info-macos.plist", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    errno = EEXIST;
    die("this floor reads only Info.plist, found", "Info-macos.plist");
  }
}

static void read_info(int bundle, char* id, char* version) {
  static char doc[1 << 21];
  find_info(bundle);
  read_file(bundle, "Contents/Info.plist", doc, sizeof doc, 0);
  plist_string(doc, "CFBundleIdentifier", id, kText);
  if (version != NULL) plist_string(doc, "CFBundleShortVersionString", version, kText);
}

/* The build recorded under `key` is at `path` and says it is this edition
 * (and, where `version_key` is given, the version recorded under it). */
static void check_build(const char* path, const char* key, const char* version_key) {
  static char id[kText], version[kText];
  int fd = open_bundle(path, strtoull(get(key), NULL, 10));
  read_info(fd, id, version_key != NULL ? version : NULL);
  close(fd);
  if (strcmp(id, get("bundleId")) != 0 ||
      (version_key != NULL && strcmp(version, get(version_key)) != 0)) {
    errno = EINVAL;
    die("other build at", path);
  }
}

/* The stamp is on stable storage before the phase that reports it. */
static void stamp(const char* path) {
  struct timeval now[2];
  gettimeofday(&now[0], NULL);
  now[1] = now[0];
  int fd = openat(app, name_of(path), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 || futimes(fd, now) != 0 || fsync(fd) != 0) die("cannot stamp", path);
  close(fd);
}

static void expect_absent(const char* path) {
  struct stat st;
  if (fstatat(app, name_of(path), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) {
    die("in the way:", path);
  }
}

/* Before a step moves anything: the recorded app directory resolved once
 * (every recorded name must lie in it), and the names that this step or a
 * later one moves a build to are free, so that no road is stranded
 * half-way. */
static void check_road(const char* backup_path) {
  char resolved[PATH_MAX];
  open_app(get("parent"), get("dest"), resolved);
  if (backup_path != NULL) expect_absent(backup_path);
  expect_absent(get("leftover"));
}

static void exchange(const char* a, const char* b) {
  if (renameat2(app, name_of(a), app, name_of(b), RENAME_EXCHANGE) != 0) die("cannot exchange", a);
  if (fsync(app) != 0) die("cannot sync", "the app directory");
}

/* A move never replaces what lies at `to`; the moved build is probed
 * before it is stamped. */
static void move(const char* from, const char* to, const char* key) {
  if (renameat2(app, name_of(from), app, name_of(to), RENAME_NOREPLACE) != 0) {
    die("cannot rename", from);
  }
  if (fsync(app) != 0) die("cannot sync", "the app directory");
  expect_ino(to, key);
  stamp(to);
}

/* A bundle prepare reads, opened without following a link; one statx of
 * the descriptor gives its identity and its birth time, which the journal
 * records so that a remounted volume can be told from another. */
static int open_new_bundle(const char* path, struct statx* stx) {
  int fd = openat(app, name_of(path), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 || statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, stx) != 0 ||
      !S_ISDIR(stx->stx_mode)) {
    die("not a directory:", path);
  }
  return fd;
}

static int same(const struct stat* st, const struct statx* stx) {
  return st->st_dev == makedev(stx->stx_dev_major, stx->stx_dev_minor) &&
         st->st_ino == stx->stx_ino;
}

/* A journal inside a bundle would move with it: the journal's directory
 * is resolved once and each directory from it up to the root compared
 * with both bundles, before the lock file is made there. */
static void check_journal_place(const char* journal, const struct statx* d, const struct statx* s) {
  char copy[PATH_MAX], at[PATH_MAX];
  snprintf(copy, sizeof copy, "%s", journal);
  if (realpath(dirname(copy), at) == NULL) die("cannot resolve", journal);
  for (;;) {
    struct stat st;
    if (lstat(at, &st) == 0 && (same(&st, d) || same(&st, s))) {
      errno = EINVAL;
      die("inside a bundle:", journal);
    }
    if (strcmp(at, "/") == 0) break;
    char* slash = strrchr(at, '/');
    if (slash == at)
      slash[1] = '\0';
    else
      *slash = '\0';
  }
}

static void set_birth(const char* key, const struct statx* stx) {
  char number[64];
  snprintf(number, sizeof number, "%lld.%09u", (long long)stx->stx_btime.tv_sec,
           stx->stx_btime.tv_nsec);
  set(key, number);
}

static void prepare(const char* journal, const char* dest, const char* staged, const char* backup) {
  char copy[PATH_MAX], parent[PATH_MAX];
  snprintf(copy, sizeof copy, "%s", dest);
  open_app(dirname(copy), dest, parent);
  struct statx d, s;
  int dest_fd = open_new_bundle(dest, &d);
  int staged_fd = open_new_bundle(staged, &s);
  check_journal_place(journal, &d, &s);
  lock_journal(journal);
  /* Written without being read first when nothing is there (an update in
   * progress would be read and refused); a link there would be replaced,
   * and what it led to go stale. */
  struct stat j;
  if (lstat(journal, &j) == 0) die("a journal is there:", journal);
  expect_absent(backup);
  static char id[kText], staged_id[kText], old_version[kText], new_version[kText];
  read_info(dest_fd, id, old_version);
  read_info(staged_fd, staged_id, new_version);
  close(dest_fd);
  close(staged_fd);
  if (strcmp(id, staged_id) != 0) die("editions differ:", staged);

  char leftover[PATH_MAX], number[64];
  snprintf(copy, sizeof copy, "%s", backup);
  int n = snprintf(leftover, sizeof leftover, "%s/.Orvanta-next-failed-%s", parent,
                   basename(copy) + strlen(".Orvanta-previous-"));
  if (n < 0 || (size_t)n >= sizeof leftover) die("path too long:", backup);
  expect_absent(leftover);
  set("schema", "1");
  set("phase", "prepared");
  set("pending", "");
  set("dest", dest);
  set("staged", staged);
  set("backup", backup);
  set("leftover", leftover);
  set("parent", parent);
  snprintf(number, sizeof number, "%d", (int)makedev(d.stx_dev_major, d.stx_dev_minor));
  set("dev", number);
  snprintf(number, sizeof number, "%llu", (unsigned long long)d.stx_ino);
  set("destIno", number);
  snprintf(number, sizeof number, "%llu", (unsigned long long)s.stx_ino);
  set("stagedIno", number);
  set("bundleId", id);
  set("oldVersion", old_version);
  set("newVersion", new_version);
  snprintf(number, sizeof number, "%lld", (long long)time(NULL));
  set("createdAt", number);
  set_birth("destBirth", &d);
  set_birth("stagedBirth", &s);
  write_journal(journal);
  status("prepared\n");
}

static void swap(const char* journal) {
  lock_journal(journal);
  read_journal(journal);
  const char* dest = get("dest");
  const char* staged = get("staged");
  check_road(get("backup"));
  check_build(dest, "destIno", NULL);
  /* The build swap installs is the one prepared, at the version recorded. */
  check_build(staged, "stagedIno", "newVersion");
  record(journal, NULL, "swap");
  exchange(dest, staged);
  expect_ino(dest, "stagedIno");
  expect_ino(staged, "destIno");
  record(journal, "swapped", "");
  status("swapped\n");
}

static void backup(const char* journal) {
  lock_journal(journal);
  read_journal(journal);
  const char* dest = get("dest");
  const char* staged = get("staged");
  check_road(get("backup"));
  check_build(dest, "stagedIno", NULL);
  check_build(staged, "destIno", NULL);
  record(journal, NULL, "backup");
  move(staged, get("backup"), "destIno");
  record(journal, "backup-finalized", "");
  status("backup-finalized\n");
}

static void commit(const char* journal) {
  lock_journal(journal);
  read_journal(journal);
  record(journal, "committed", "");
  status("committed\n");
}

static void rollback(const char* journal) {
  lock_journal(journal);
  read_journal(journal);
  const char* dest = get("dest");
  const char* backup_path = get("backup");
  check_road(NULL);
  check_build(dest, "stagedIno", NULL);
  check_build(backup_path, "destIno", NULL);
  record(journal, NULL, "rollback");
  exchange(dest, backup_path);
  expect_ino(dest, "destIno");
  expect_ino(backup_path, "stagedIno");
  record(journal, "rolled-back", "");
  record(journal, NULL, "set-aside");
  move(backup_path, get("leftover"), "stagedIno");
  record(journal, "failed-set-aside", "");
  status("failed-set-aside\n");
}

int main(int argc, char** argv) {
  if (argc == 6 && strcmp(argv[1], "prepare") == 0) {
    prepare(argv[2], argv[3], argv[4], argv[5]);
  } else if (argc == 3 && strcmp(argv[1], "swap") == 0) {
    swap(argv[2]);
  } else if (argc == 3 && strcmp(argv[1], "backup") == 0) {
    backup(argv[2]);
  } else if (argc == 3 && strcmp(argv[1], "commit") == 0) {
    commit(argv[2]);
  } else if (argc == 3 && strcmp(argv[1], "rollback") == 0) {
    rollback(argv[2]);
  } else if (argc == 2 && strcmp(argv[1], "version") == 0) {
    status("floor 1\n");
  } else {
    static const char usage[] =
        "usage: floor prepare J D S B | swap|backup|commit|rollback J | version\n";
    (void)!write(2, usage, sizeof usage - 1);
    return 2;
  }
  return 0;
}
