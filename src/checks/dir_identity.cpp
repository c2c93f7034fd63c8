#include "checks/dir_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "fail.h"
#include "platform/durable.h"
#include "platform/exchange.h"

namespace {

// Syncs the directory of `a`, and that of `b` when it is another one, so that
// a move between them is on stable storage before anything depends on it.
void sync_dirs_of(const char* a, const char* b) {
  sync_parent_dir(a);
  if (dir_part(a) != dir_part(b)) sync_parent_dir(b);
}

// lstat of the last component itself.  Trailing slashes are dropped first:
// with them the system would resolve a symbolic link there and report its
// target, so "link/" would pass for the directory it points to.
int lstat_entry(const char* path, struct stat& st) {
  std::string_view view(path);
  if (view.size() <= 1 || view.back() != '/') return lstat(path, &st);
  while (view.size() > 1 && view.back() == '/') view.remove_suffix(1);
  const std::string entry(view);
  return lstat(entry.c_str(), &st);
}

// The white space that atoll skips.
bool is_c_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The digits after optional white space and one sign, accumulated modulo
// 2^64 (unsigned arithmetic, so an overflowing record cannot misbehave), and
// negated modulo 2^64 after a minus sign.
std::uint64_t read_decimal(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && is_c_space(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  std::uint64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
  return negative ? 0 - value : value;
}

}  // namespace

std::int32_t narrow_dev(dev_t dev) {
  // Conversions to a narrower or signed integer are modular: the low 32 bits.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(dev));
}

int probe_dir(const char* path, DirIdentity& out) {
  struct stat st;
  if (lstat_entry(path, st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  out.dev = narrow_dev(st.st_dev);
  out.ino = static_cast<std::uint64_t>(st.st_ino);
  return 0;
}

int lstat_error(const char* path) {
  struct stat st;
  return lstat_entry(path, st) == 0 ? 0 : errno;
}

std::int64_t recorded_signed(std::string_view text) {
  return static_cast<std::int64_t>(read_decimal(text));
}

std::uint64_t recorded_unsigned(std::string_view text) { return read_decimal(text); }

bool same_volume(std::string_view recorded_dev, const DirIdentity& probed) {
  const auto low = static_cast<std::uint32_t>(recorded_signed(recorded_dev));
  return static_cast<std::int32_t>(low) == probed.dev;
}

bool same_directory(std::string_view recorded_ino, const DirIdentity& probed) {
  // Unsigned, so that inode numbers of 2^63 and above match their record.
  return recorded_unsigned(recorded_ino) == probed.ino;
}

void stamp_now(const char* path) {
  // One reading of the clock for both times, so they are equal to the
  // microsecond.
  struct timeval now;
  gettimeofday(&now, nullptr);
  const struct timeval times[2] = {now, now};
  // Updaters judge how old a backup is by its stamp, so the stamp must be on
  // disk before the phase that reports it: one lost in a power loss would
  // give a fresh backup the previous build's old times.  The directory is
  // stamped and synced through one descriptor, so what is synced is what was
  // stamped.
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || futimes(fd, times) != 0 || durable_fsync(fd) != 0) {
    const int err = errno;
    if (fd >= 0) close(fd);
    fail("cannot stamp %s: %s", path, std::strerror(err));
  }
  close(fd);
}

void rename_no_replace(const char* from, const char* to, PathMessage rename_failure) {
  if (platform_rename_noreplace(from, to) != 0) fail_naming(rename_failure, std::strerror(errno));
  // The rename must be durable before the stamp and the journal record it.
  sync_dirs_of(to, from);
}

void rename_and_stamp(const char* from, const char* to, PathMessage rename_failure) {
  rename_no_replace(from, to, rename_failure);
  stamp_now(to);
}

int exchange_dirs(const char* a, const char* b) {
  if (platform_exchange(a, b) != 0) return errno;
  sync_dirs_of(a, b);
  return 0;
}
