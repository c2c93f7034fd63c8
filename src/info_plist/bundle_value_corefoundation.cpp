// The Info dictionary as CoreFoundation parses it, on macOS.  CoreFoundation
// is handed the bytes that info_plist_file.cpp found, checked and read, not
// the bundle: CFBundle would look the file up again by its path and open it
// with a blocking open, which no check made before can cover, and keep the
// bundle in a cache for the life of the process.  Every object made here
// (data, property list, key strings) is released exactly once on every way
// out; the values belong to the property list.

#include <CoreFoundation/CoreFoundation.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "info_plist/info_dictionary.h"
#include "info_plist/info_plist.h"
#include "platform/io.h"

namespace {

// A string value of the Info dictionary as malloc'd UTF-8, or null when it
// holds a character no value may hold (an embedded U+0000 among them, which
// would cut the text short and let a different identifier compare equal to
// the one expected) or an unpaired surrogate.
char* copy_utf8(CFStringRef value) {
  const CFIndex length = CFStringGetLength(value);
  for (CFIndex i = 0; i < length; ++i) {
    char32_t c = CFStringGetCharacterAtIndex(value, i);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length) {
      const char32_t low = CFStringGetCharacterAtIndex(value, i + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    if (!plist_value_char(c)) return nullptr;
  }
  const CFIndex max_size = CFStringGetMaximumSizeForEncoding(length, kCFStringEncodingUTF8);
  if (max_size == kCFNotFound) return nullptr;
  const CFIndex size = max_size + 1;
  char* text = static_cast<char*>(std::malloc(static_cast<std::size_t>(size)));
  if (text == nullptr) return nullptr;
  if (!CFStringGetCString(value, text, size, kCFStringEncodingUTF8)) {
    std::free(text);
    return nullptr;
  }
  return text;
}

// The entry under `key` in `info`.
InfoEntry entry(CFDictionaryRef info, std::string_view key) {
  CFStringRef key_string =
      CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(key.data()),
                              static_cast<CFIndex>(key.size()), kCFStringEncodingUTF8, false);
  if (key_string == nullptr) return {};
  CFTypeRef value = CFDictionaryGetValue(info, key_string);
  CFRelease(key_string);
  InfoEntry found;
  found.present = value != nullptr;
  if (value != nullptr && CFGetTypeID(value) == CFStringGetTypeID()) {
    found.text.reset(copy_utf8(static_cast<CFStringRef>(value)));
  }
  return found;
}

// CoreFoundation may log what it finds wrong in a property list to standard
// error, yet the program writes at most one line there, its own.  So while
// CoreFoundation parses, standard error points at /dev/null; quiet_stderr
// returns the saved descriptor (or -1 when nothing was changed) for
// restore_stderr to put back.
int quiet_stderr() {
  std::fflush(stderr);
  const int saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (saved < 0) return -1;
  const int null = open_at(AT_FDCWD, "/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0 || dup2_retrying(null, STDERR_FILENO) < 0) {
    if (null >= 0) close(null);
    close(saved);
    return -1;
  }
  close(null);
  return saved;
}

void restore_stderr(int saved) {
  if (saved < 0) return;
  std::fflush(stderr);
  dup2_retrying(saved, STDERR_FILENO);
  close(saved);
}

}  // namespace

void read_info_entries(std::string_view document, std::span<const std::string_view> keys,
                       std::span<InfoEntry> entries) {
  CFDataRef data =
      CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(document.data()),
                   static_cast<CFIndex>(document.size()));
  if (data == nullptr) return;
  const int saved = quiet_stderr();
  CFPropertyListRef list = CFPropertyListCreateWithData(kCFAllocatorDefault, data,
                                                        kCFPropertyListImmutable, nullptr, nullptr);
  restore_stderr(saved);
  CFRelease(data);
  if (list == nullptr) return;
  if (CFGetTypeID(list) == CFDictionaryGetTypeID()) {
    const auto info = static_cast<CFDictionaryRef>(list);
    for (std::size_t i = 0; i < keys.size(); ++i) entries[i] = entry(info, keys[i]);
  }
  CFRelease(list);
}
