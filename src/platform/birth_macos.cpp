#include "platform/birth.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

// Every stat on macOS carries the birth time; a file system that keeps none
// reports zero.
int birth_time_at(int dir_fd, const char* name, BirthTime& out) {
  struct stat st;
  if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  if (st.st_birthtimespec.tv_sec == 0 && st.st_birthtimespec.tv_nsec == 0) {
    errno = ENODATA;
    return -1;
  }
  out.sec = st.st_birthtimespec.tv_sec;
  out.nsec = st.st_birthtimespec.tv_nsec;
  return 0;
}
