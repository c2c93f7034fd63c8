#include "moves/moves.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/durable.h"
#include "platform/exchange.h"
#include "platform/io.h"

namespace {

DirIdentity identity_of(const struct stat& st) {
  return {narrow_dev(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

int directory_identity(const struct stat& st, DirIdentity& out) {
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return -1;
  }
  out = identity_of(st);
  return 0;
}

// A failed sync of the directory is not reported: the move itself has been
// made and counts as done (a later sync, the journal's own among them,
// carries it to the disk).
void sync_dir(const AppDir& dir) { (void)durable_fsync(dir.fd); }

}  // namespace

std::int32_t narrow_dev(dev_t dev) {
  // Conversions to a narrower or signed integer are modular: the low 32 bits.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(dev));
}

std::string entry_name(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

int app_dir_open(const char* resolved, AppDir& out) {
  const int fd = open(resolved, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close_keeping_errno(fd);
    return -1;
  }
  out = {fd, identity_of(st)};
  return 0;
}

int probe_at(const AppDir& dir, const char* name, DirIdentity& out) {
  struct stat st;
  if (fstatat(dir.fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  return directory_identity(st, out);
}

int probe_born_at(const AppDir& dir, const char* name, DirIdentity& out, uid_t& owner,
                  std::optional<BirthTime>& birth) {
  struct stat st;
  if (stat_with_birth_at(dir.fd, name, st, birth) != 0) return -1;
  owner = st.st_uid;
  return directory_identity(st, out);
}

namespace {

// lstat of a whole path's last component itself.  Trailing slashes would
// make the system resolve a symbolic link there and report its target, so
// "link/" would pass for the directory it points to: they are dropped.
int lstat_entry(const char* path, struct stat& st) {
  std::string_view view(path);
  if (view.size() <= 1 || view.back() != '/') return lstat(path, &st);
  while (view.size() > 1 && view.back() == '/') view.remove_suffix(1);
  return lstat(std::string(view).c_str(), &st);
}

}  // namespace

int probe_path(const char* path, DirIdentity& out) {
  struct stat st;
  if (lstat_entry(path, st) != 0) return -1;
  return directory_identity(st, out);
}

int present_at(const AppDir& dir, const char* name) {
  struct stat st;
  return fstatat(dir.fd, name, &st, AT_SYMLINK_NOFOLLOW);
}

int present_path(const char* path) {
  struct stat st;
  return lstat_entry(path, st);
}

int open_bundle_at(const AppDir& dir, const char* name, const DirIdentity& expected) {
  const int fd = openat(dir.fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close_keeping_errno(fd);
    return -1;
  }
  if (!(identity_of(st) == expected)) {
    close(fd);
    errno = ESTALE;
    return -1;
  }
  return fd;
}

int exchange_at(const AppDir& dir, const char* a, const char* b) {
  if (platform_exchange_at(dir.fd, a, b) != 0) return -1;
  // The exchange must be durable before the phase records it.
  sync_dir(dir);
  return 0;
}

int rename_noreplace_at(const AppDir& dir, const char* from, const char* to) {
  if (platform_rename_noreplace_at(dir.fd, from, to) != 0) return -1;
  // The rename must be durable before the stamp and the journal record it.
  sync_dir(dir);
  return 0;
}

int stamp_at(const AppDir& dir, const char* name) {
  // One reading of the clock for both times, so they are equal to the
  // microsecond.
  struct timeval now;
  gettimeofday(&now, nullptr);
  const struct timeval times[2] = {now, now};
  // Updaters judge how old a backup is by its stamp, so the stamp must be on
  // disk before the phase that reports it: one lost in a power loss would
  // give a fresh backup the previous build's old times.  The directory is
  // stamped and synced through one descriptor, so what is synced is what
  // was stamped.
  const int fd = openat(dir.fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  if (futimes(fd, times) != 0 || durable_fsync(fd) != 0) {
    close_keeping_errno(fd);
    return -1;
  }
  close(fd);
  return 0;
}
