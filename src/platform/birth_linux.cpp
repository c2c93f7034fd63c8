#include "platform/birth.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

// statx (glibc 2.28 and later, with _GNU_SOURCE, which the compiler defines
// for C++) reports the birth time only where the file system keeps one: ext4
// with inodes of 256 bytes, xfs, btrfs and tmpfs do; FUSE volumes and older
// formats do not, and then the mask says so.
int birth_time_at(int dir_fd, const char* name, BirthTime& out) {
  struct statx stx;
  if (statx(dir_fd, name, AT_SYMLINK_NOFOLLOW, STATX_BTIME, &stx) != 0) return -1;
  if ((stx.stx_mask & STATX_BTIME) == 0 ||
      (stx.stx_btime.tv_sec == 0 && stx.stx_btime.tv_nsec == 0)) {
    errno = ENODATA;
    return -1;
  }
  out.sec = stx.stx_btime.tv_sec;
  out.nsec = stx.stx_btime.tv_nsec;
  return 0;
}
