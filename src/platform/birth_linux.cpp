#include "platform/birth.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>

// statx (glibc 2.28 and later, with _GNU_SOURCE, which the compiler defines
// for C++) reports the birth time only where the file system keeps one: ext4
// with inodes of 256 bytes, xfs, btrfs and tmpfs do; FUSE volumes and older
// formats do not, and then the mask says so.
namespace {

std::optional<BirthTime> birth_of(const struct statx& stx) {
  if ((stx.stx_mask & STATX_BTIME) == 0 ||
      (stx.stx_btime.tv_sec == 0 && stx.stx_btime.tv_nsec == 0)) {
    return std::nullopt;
  }
  return BirthTime{stx.stx_btime.tv_sec, stx.stx_btime.tv_nsec};
}

}  // namespace

int birth_time_at(int dir_fd, const char* name, BirthTime& out) {
  struct statx stx;
  if (statx(dir_fd, name, AT_SYMLINK_NOFOLLOW, STATX_BTIME, &stx) != 0) return -1;
  const auto birth = birth_of(stx);
  if (!birth) {
    errno = ENODATA;
    return -1;
  }
  out = *birth;
  return 0;
}

int stat_with_birth_at(int dir_fd, const char* name, struct stat& st,
                       std::optional<BirthTime>& birth) {
  struct statx stx;
  if (statx(dir_fd, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0) {
    return -1;
  }
  // The fields a stat of the entry would hold; the device number is encoded
  // as stat encodes it, so identities taken either way compare equal.
  st = {};
  st.st_dev = makedev(stx.stx_dev_major, stx.stx_dev_minor);
  st.st_ino = stx.stx_ino;
  st.st_mode = stx.stx_mode;
  st.st_nlink = stx.stx_nlink;
  st.st_uid = stx.stx_uid;
  st.st_gid = stx.stx_gid;
  st.st_size = static_cast<off_t>(stx.stx_size);
  birth = birth_of(stx);
  return 0;
}
