#include "checks/info_plist_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "checks/info_plist.h"

namespace {

int open_retrying(int dir_fd, const char* name, int flags) {
  int fd;
  do {
    fd = openat(dir_fd, name, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Opens `name` inside the bundle: Contents/`name`, or `name` at its root
// when there is no Contents/`name`.  By whole paths, one open in the usual
// case; a path too long for the system is looked up from the bundle
// directory opened first.
int open_in_bundle(const char* bundle_path, const char* name, int flags) {
  const std::string bundle(bundle_path);
  int fd = open_retrying(AT_FDCWD, (bundle + "/Contents/" + name).c_str(), flags);
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
    fd = open_retrying(AT_FDCWD, (bundle + "/" + name).c_str(), flags);
  }
  if (fd >= 0 || errno != ENAMETOOLONG) return fd;

  const int dir = open_retrying(AT_FDCWD, bundle_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -1;
  fd = open_retrying(dir, (std::string("Contents/") + name).c_str(), flags);
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) fd = open_retrying(dir, name, flags);
  const int saved = errno;
  close(dir);
  errno = saved;
  return fd;
}

}  // namespace

int info_plist_open(const char* bundle_path, const char* name, std::size_t& size) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.  (For a regular
  // file it changes nothing.)
  const int fd = open_in_bundle(bundle_path, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;

  struct stat st;
  int error = 0;
  if (fstat(fd, &st) != 0) {
    error = errno;
  } else if (!S_ISREG(st.st_mode)) {
    error = EINVAL;
  } else if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > kInfoPlistMaxBytes) {
    error = EFBIG;
  }
  if (error != 0) {
    close(fd);
    errno = error;
    return -1;
  }
  size = static_cast<std::size_t>(st.st_size);
  return fd;
}
