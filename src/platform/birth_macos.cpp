#include "platform/birth.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

// Every stat on macOS carries the birth time; a file system that keeps none
// reports zero.
namespace {

std::optional<BirthTime> birth_of(const struct stat& st) {
  if (st.st_birthtimespec.tv_sec == 0 && st.st_birthtimespec.tv_nsec == 0) return std::nullopt;
  return BirthTime{st.st_birthtimespec.tv_sec, st.st_birthtimespec.tv_nsec};
}

}  // namespace

int birth_time_at(int dir_fd, const char* name, BirthTime& out) {
  struct stat st;
  if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  const auto birth = birth_of(st);
  if (!birth) {
    errno = ENODATA;
    return -1;
  }
  out = *birth;
  return 0;
}

int stat_with_birth_at(int dir_fd, const char* name, struct stat& st,
                       std::optional<BirthTime>& birth) {
  if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  birth = birth_of(st);
  return 0;
}
