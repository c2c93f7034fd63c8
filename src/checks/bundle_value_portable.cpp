// bundle_value without CoreFoundation: the Info dictionary is read from the
// bundle's property list by our own reader.  Always used on Linux; on macOS
// when the build selects the portable reader.

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "checks/bundle_identity.h"
#include "checks/info_plist.h"
#include "checks/info_plist_file.h"

namespace {

// The whole of the file opened by info_plist_open, `size` bytes long, or
// null.  `size` receives the length read.
std::unique_ptr<char[]> read_whole(int fd, std::size_t& size) {
  // One byte more than the file should hold: filling it means the file grew
  // while being read, and a half-written file is no answer.
  const std::size_t capacity = size + 1;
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
  std::size_t size = 0;
  const int fd = info_plist_open(bundle_path, kInfoPlistName, size);
  if (fd < 0) return nullptr;
  // Read from the descriptor that was checked: what is read is what passed.
  const std::unique_ptr<char[]> data = read_whole(fd, size);
  close(fd);
  if (!data) return nullptr;

  const std::optional<std::string> value = plist_string_value(std::string_view(data.get(), size), key);
  if (!value) return nullptr;
  OwnedText text(static_cast<char*>(std::malloc(value->size() + 1)));
  if (!text) return nullptr;
  std::memcpy(text.get(), value->c_str(), value->size() + 1);
  return text;
}
