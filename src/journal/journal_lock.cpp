#include "journal/journal_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "journal/journal.h"
#include "platform/acl.h"
#include "platform/durable.h"
#include "platform/io.h"
#include "platform/user.h"
#include "sizes.h"

namespace {

// "<journal>.lock" into `out`; false when it does not fit: a cut name would
// lock some other file, or none that the next run finds.
bool lock_name(const char* journal_path, char (&out)[kPathMax]) {
  const int n = std::snprintf(out, sizeof out, "%s.lock", journal_path);
  return n >= 0 && static_cast<std::size_t>(n) < sizeof out;
}

std::optional<Refusal> directory_refusal(const char* journal_path) {
  const std::string dir(dir_part(journal_path));
  struct stat st;
  // Followed to its end: the journal lives in whatever directory the path
  // leads to (on macOS /tmp itself is a link to /private/tmp).
  if (stat(dir.c_str(), &st) != 0) return std::nullopt;
  if (st.st_uid != effective_uid() && st.st_uid != 0) {
    return refusal("refusing journal %s: its directory is owned by another user", journal_path);
  }
  // The sticky bit is no help: it keeps others from renaming or removing
  // the owner's entries, but not from making the names the owner will need
  // ("<journal>.tmp", the lock file) first, which the owner then cannot
  // remove, and every later write fails.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return refusal("refusing journal %s: its directory is writable by group or others",
                   journal_path);
  }
  if (acl_grants_access_at(dir.c_str())) {
    return refusal("refusing journal %s: an access control list grants access to its directory",
                   journal_path);
  }
  return std::nullopt;
}

// The writer replaces whatever is at the journal path, so a link there
// would be silently replaced by a file, and what it led to go stale.
// Readers refuse one on their own (they open without following it); this
// refuses it for every writer before anything is read, prepare included.
std::optional<Refusal> symlink_refusal(const char* journal_path) {
  if (is_link_at(AT_FDCWD, journal_path))
    return refusal("refusing journal %s: a symbolic link", journal_path);
  return std::nullopt;
}

Refusal cannot_lock(const char* journal_path, int err) {
  return refusal("cannot lock journal %s: %s", journal_path, std::strerror(err));
}

// The entry at the lock name, as lstat or fstat shows it.  Anyone who can
// open the file can hold the lock and keep every run out.
std::optional<Refusal> lock_entry_refusal(const char* journal_path, const struct stat& st) {
  if (S_ISLNK(st.st_mode)) {
    return refusal("refusing journal %s: its lock file is a symbolic link", journal_path);
  }
  // The writer's open (O_CREAT) fails on a directory with EISDIR.
  if (S_ISDIR(st.st_mode)) return cannot_lock(journal_path, EISDIR);
  if (!S_ISREG(st.st_mode)) {
    return refusal("refusing journal %s: its lock file is not a regular file", journal_path);
  }
  if (st.st_uid != effective_uid()) {
    return refusal("refusing journal %s: its lock file is owned by another user", journal_path);
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return refusal("refusing journal %s: its lock file is writable by group or others",
                   journal_path);
  }
  return std::nullopt;
}

// What the lock file's open gave: the descriptor `fd`, or -1 and
// `open_errno`.  A link or a directory at the name fails the open itself
// (ELOOP under O_NOFOLLOW, EISDIR under O_CREAT) and is named as what it is.
std::optional<Refusal> opened_lock_refusal(const char* journal_path, const char* lock_path, int fd,
                                           int open_errno) {
  struct stat st;
  if (fd < 0) {
    if ((open_errno == ELOOP || open_errno == EISDIR) && lstat(lock_path, &st) == 0) {
      if (auto refused = lock_entry_refusal(journal_path, st)) return refused;
    }
    return cannot_lock(journal_path, open_errno);
  }
  if (fstat(fd, &st) != 0) return cannot_lock(journal_path, errno);
  if (auto refused = lock_entry_refusal(journal_path, st)) return refused;
  if (acl_grants_access(fd)) {
    return refusal("refusing journal %s: an access control list grants access to its lock file",
                   journal_path);
  }
  return std::nullopt;
}

// Without blocking: a FIFO planted at the name is opened at once and then
// refused as not a regular file.
constexpr int kLockOpenFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

}  // namespace

void journal_check_directory(const char* journal_path) {
  if (const auto refused = directory_refusal(journal_path)) fail_with(*refused);
}

void journal_lock(const char* journal_path) {
  char lock_path[kPathMax];
  if (!lock_name(journal_path, lock_path)) fail("refusing journal path %s: too long", journal_path);
  journal_check_directory(journal_path);

  // Created with exactly mode 0600 whatever umask the caller left, with no
  // moment in between: a lock file created under a mask that took the
  // owner's bits (0477, say) would shut its owner out of every later run,
  // and a kill before a later fchmod would leave it so.  The caller's mask
  // is restored for everything else.
  const mode_t caller_mask = umask(S_IRWXG | S_IRWXO);
  const int fd = open(lock_path, kLockOpenFlags | O_CREAT, 0600);
  const int open_errno = errno;
  umask(caller_mask);
  if (const auto refused = opened_lock_refusal(journal_path, lock_path, fd, open_errno)) {
    fail_with(*refused);
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) fail("refusing journal %s: in use by another run", journal_path);
    fail("cannot lock journal %s: %s", journal_path, std::strerror(errno));
  }
  // The descriptor stays open for the rest of the run: the lock is released
  // when the process ends, whether it returns, fails or is killed.  The file
  // is never removed: a run that removed it could not know that no other run
  // had opened it in the meantime, and two runs would lock two files.
}

std::optional<Refusal> journal_place_refusal(const char* journal_path) {
  char lock_path[kPathMax];
  if (!lock_name(journal_path, lock_path)) {
    return refusal("refusing journal path %s: too long", journal_path);
  }
  if (auto refused = directory_refusal(journal_path)) return refused;
  // An absent lock file is made by the writer.  A device node there is not
  // opened (that alone can act on a device); every other entry is opened as
  // the writer opens it, only without creating anything, so that the open
  // fails or succeeds as the writer's would.
  struct stat st;
  if (lstat(lock_path, &st) == 0) {
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return lock_entry_refusal(journal_path, st);
    const int fd = open(lock_path, kLockOpenFlags);
    auto refused = opened_lock_refusal(journal_path, lock_path, fd, errno);
    if (fd >= 0) close(fd);
    if (refused) return refused;
  } else if (errno == ENOENT && journal_dir_writable(journal_path) != 0) {
    // The writer would make it, and its open fails the same way.
    return cannot_lock(journal_path, errno);
  }
  // In the writer's order: the journal's reader refuses a link once the
  // lock is held.
  if (auto refused = symlink_refusal(journal_path)) return refused;
  return journal_temp_refusal(journal_path);
}
