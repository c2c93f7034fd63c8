// bundle_value without CoreFoundation: the Info dictionary is read from the
// bundle's property list by our own reader.  Always used on Linux; on macOS
// when the build selects the portable reader.

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "info_plist/bundle_value.h"
#include "info_plist/info_plist.h"
#include "info_plist/info_plist_file.h"
#include "platform/io.h"

namespace {

// The whole of the file opened by info_plist_open, `size` bytes long, or
// null.  `size` receives the length read.
std::unique_ptr<char[]> read_whole(int fd, std::size_t& size) {
  const std::size_t expected = size;
  // One byte more than the file should hold: filling it means the file grew
  // while being read, and a half-written file is no answer.
  const std::size_t capacity = size + 1;
  // Left uninitialised on purpose: every byte used is read from the file.
  std::unique_ptr<char[]> buf(new char[capacity]);
  // A regular file gives what it holds in one read; the size it had when
  // it was opened, read in full and no more, is the whole of it, so no
  // second read is spent on finding the end.
  const ssize_t got = read_all(fd, buf.get(), capacity, expected);
  if (got < 0) return nullptr;
  size = static_cast<std::size_t>(got);
  if (size == capacity) return nullptr;
  return buf;
}

// The Info.plist of the bundle at `bundle_path` (the file
// info_plist_candidates puts first), read whole, or null.
std::unique_ptr<char[]> read_info_plist(const char* bundle_path, std::size_t& size) {
  size = 0;
  const int fd = info_plist_open(bundle_path, size);
  if (fd < 0) return nullptr;
  // Read from the descriptor that was checked: what is read is what passed.
  std::unique_ptr<char[]> data = read_whole(fd, size);
  close(fd);
  return data;
}

OwnedText owned(const std::optional<std::string>& value) {
  if (!value) return nullptr;
  OwnedText text(static_cast<char*>(std::malloc(value->size() + 1)));
  if (!text) return nullptr;
  std::memcpy(text.get(), value->c_str(), value->size() + 1);
  return text;
}

}  // namespace

OwnedText bundle_value(const char* bundle_path, const char* key) {
  if (bundle_path == nullptr || key == nullptr) return nullptr;
  std::size_t size = 0;
  const std::unique_ptr<char[]> data = read_info_plist(bundle_path, size);
  if (!data) return nullptr;
  return owned(plist_string_value(std::string_view(data.get(), size), key));
}

BundleValues bundle_values(const char* bundle_path) {
  if (bundle_path == nullptr) return {};
  std::size_t size = 0;
  const std::unique_ptr<char[]> data = read_info_plist(bundle_path, size);
  if (!data) return {};
  static constexpr std::string_view kKeys[] = {kBundleIdentifierKey, kBundleShortVersionKey};
  const auto values = plist_string_values(std::string_view(data.get(), size), kKeys);
  return {owned(values[0]), owned(values[1])};
}
