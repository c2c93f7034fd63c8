/*
 * Wraps raw descriptor calls so that callers get a finished result or a real failure; the helpers
 * share no state but errno, read straight after a failed call.
 */
#include "platform/io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

int write_all(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // Zero would leave `size` unchanged and the loop spinning.
    if (n == 0) {
      errno = EIO;
      return -1;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

ssize_t read_all(int fd, void* buf, std::size_t size, std::size_t expected) {
  char* p = static_cast<char*>(buf);
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = read(fd, p + got, size - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    // With `size` 4096 and `expected` 100, reads of 60 and 40 bytes end here, without a third that
    // returns 0.
    if (expected > 0 && got >= expected) break;
  }
  return static_cast<ssize_t>(got);
}

int open_at(int dir_fd, const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = openat(dir_fd, path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int dup2_retrying(int from, int to) {
  int fd;
  do {
    fd = dup2(from, to);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void close_keeping_errno(int fd) {
  const int saved = errno;
  close(fd);
  errno = saved;
}

bool is_link_at(int dir_fd, const char* path) {
  struct stat st;
  // The order matters: `st` is uninitialized unless fstatat succeeded.
  return fstatat(dir_fd, path, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}
