// bundle_value without CoreFoundation: the Info dictionary is read from the
// bundle's property list by our own reader.  Always used on Linux; on macOS
// when the build selects the portable reader.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "checks/bundle_identity.h"
#include "checks/info_plist.h"

namespace {

int open_retrying(int dir_fd, const char* name, int flags) {
  int fd;
  do {
    fd = openat(dir_fd, name, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The bundle's Info.plist: Contents/Info.plist, or Info.plist at the root of
// a bundle that has no Contents/Info.plist at all.  A Contents/Info.plist
// that exists but cannot be opened does not fall back to the root one, so a
// damaged or unreadable bundle is never judged by a stray file beside it.
int open_info_plist(const char* bundle_path) {
  const int dir = open_retrying(AT_FDCWD, bundle_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -1;
  // O_NONBLOCK: opening a FIFO planted under the name must not wait for a writer.
  const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int fd = open_retrying(dir, "Contents/Info.plist", flags);
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) fd = open_retrying(dir, "Info.plist", flags);
  close(dir);
  return fd;
}

// The whole of a regular file of at most kInfoPlistMaxBytes, or null.
// `size` receives its length.
std::unique_ptr<char[]> read_small_file(int fd, std::size_t& size) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
      static_cast<std::uint64_t>(st.st_size) > kInfoPlistMaxBytes) {
    return nullptr;
  }
  // One byte more than the file should hold: filling it means the file grew
  // while being read, and a half-written file is no answer.
  const std::size_t capacity = static_cast<std::size_t>(st.st_size) + 1;
  // Left uninitialised on purpose: every byte used is read from the file.
  std::unique_ptr<char[]> buf(new char[capacity]);
  size = 0;
  while (size < capacity) {
    const ssize_t got = read(fd, buf.get() + size, capacity - size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return nullptr;
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
  }
  if (size == capacity) return nullptr;
  return buf;
}

}  // namespace

OwnedText bundle_value(const char* bundle_path, const char* key) {
  if (bundle_path == nullptr || key == nullptr) return nullptr;
  const int fd = open_info_plist(bundle_path);
  if (fd < 0) return nullptr;
  std::size_t size = 0;
  const std::unique_ptr<char[]> data = read_small_file(fd, size);
  close(fd);
  if (!data) return nullptr;

  const std::optional<std::string> value = plist_string_value(std::string_view(data.get(), size), key);
  if (!value) return nullptr;
  OwnedText text(static_cast<char*>(std::malloc(value->size() + 1)));
  if (!text) return nullptr;
  std::memcpy(text.get(), value->c_str(), value->size() + 1);
  return text;
}
