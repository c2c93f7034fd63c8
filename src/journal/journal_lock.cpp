#include "journal/journal_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "fail.h"
#include "platform/acl.h"
#include "platform/durable.h"
#include "sizes.h"

namespace {

bool is_symlink(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

void journal_check_directory(const char* journal_path) {
  const std::string dir(dir_part(journal_path));
  struct stat st;
  // Followed to its end: the journal lives in whatever directory the path
  // leads to (on macOS /tmp itself is a link to /private/tmp).
  if (stat(dir.c_str(), &st) != 0) return;
  if (st.st_uid != geteuid() && st.st_uid != 0) {
    fail("refusing journal %s: its directory is owned by another user", journal_path);
  }
  // In a sticky directory only the owner of an entry may rename or remove
  // it, which keeps the journal and its lock file in place.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
    fail("refusing journal %s: its directory is writable by group or others without the sticky bit",
         journal_path);
  }
  if (acl_grants_access_at(dir.c_str())) {
    fail("refusing journal %s: an access control list grants access to its directory",
         journal_path);
  }
}

void journal_lock(const char* journal_path) {
  char lock_path[kPathMax];
  // A cut name would lock some other file, or none that the next run finds.
  const int n = std::snprintf(lock_path, sizeof lock_path, "%s.lock", journal_path);
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof lock_path) {
    fail("refusing journal path %s: too long", journal_path);
  }
  journal_check_directory(journal_path);
  // The writer replaces whatever is at the journal path, so a link there
  // would be silently replaced by a file, and what it led to go stale.
  // Readers refuse one on their own (they open without following it);
  // this covers prepare, which writes a journal without reading it.
  if (is_symlink(journal_path)) fail("refusing journal %s: a symbolic link", journal_path);

  // Created with exactly mode 0600 whatever umask the caller left, with no
  // moment in between: a lock file created under a mask that took the
  // owner's bits (0477, say) would shut its owner out of every later run,
  // and a kill before a later fchmod would leave it so.  The caller's mask
  // is restored for everything else.
  const mode_t caller_mask = umask(S_IRWXG | S_IRWXO);
  // Without blocking: a FIFO planted at the name is opened at once and then
  // refused as not a regular file.
  const int fd =
      open(lock_path, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  const int open_errno = errno;
  umask(caller_mask);
  if (fd < 0) {
    if (open_errno == ELOOP && is_symlink(lock_path)) {
      fail("refusing journal %s: its lock file is a symbolic link", journal_path);
    }
    fail("cannot lock journal %s: %s", journal_path, std::strerror(open_errno));
  }
  struct stat st;
  if (fstat(fd, &st) != 0) fail("cannot lock journal %s: %s", journal_path, std::strerror(errno));
  if (!S_ISREG(st.st_mode))
    fail("refusing journal %s: its lock file is not a regular file", journal_path);
  // Anyone who can open the file can hold the lock and keep every run out.
  if (st.st_uid != geteuid()) {
    fail("refusing journal %s: its lock file is owned by another user", journal_path);
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    fail("refusing journal %s: its lock file is writable by group or others", journal_path);
  }
  if (acl_grants_access(fd)) {
    fail("refusing journal %s: an access control list grants access to its lock file",
         journal_path);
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
