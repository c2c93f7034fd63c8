// bundle_value on macOS: the Info dictionary as CoreFoundation reads it.
// Every object made here (URL, bundle, key string) is released exactly once
// on every way out; the dictionary and the value belong to the bundle.

#include <CoreFoundation/CoreFoundation.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "info_plist/bundle_value.h"
#include "info_plist/info_plist.h"
#include "info_plist/info_plist_file.h"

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

// The string value under `key` in `info` as copy_utf8 gives it, or null.
char* string_value(CFDictionaryRef info, const char* key) {
  CFStringRef key_string =
      CFStringCreateWithCString(kCFAllocatorDefault, key, kCFStringEncodingUTF8);
  if (key_string == nullptr) return nullptr;
  CFTypeRef value = CFDictionaryGetValue(info, key_string);
  CFRelease(key_string);
  if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID()) return nullptr;
  return copy_utf8(static_cast<CFStringRef>(value));
}

// CoreFoundation logs what it finds wrong in a property list to standard
// error, yet the program writes at most one line there, its own.  So while
// CoreFoundation reads, standard error points at /dev/null; quiet_stderr
// returns the saved descriptor (or -1 when nothing was changed) for
// restore_stderr to put back.
int quiet_stderr() {
  std::fflush(stderr);
  const int saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (saved < 0) return -1;
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0 || dup2(null, STDERR_FILENO) < 0) {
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
  while (dup2(saved, STDERR_FILENO) < 0 && errno == EINTR) {
  }
  close(saved);
}

// The bundle at `bundle_path` as CoreFoundation opens it, once its files
// have passed our checks, with its Info dictionary read, or null.  The
// caller releases the bundle; `info` (possibly null) belongs to it.
CFBundleRef open_bundle(const char* bundle_path, CFDictionaryRef& info) {
  info = nullptr;
  // CoreFoundation opens the Info.plist by its path, with a blocking open,
  // and reads it whole: a FIFO there would stall it, a huge file fill
  // memory.  So each file it may read first passes our own reader's checks.
  // A file swapped in after these checks and before CoreFoundation opens it
  // escapes them; only someone who can already write into the bundle can do
  // that, and CoreFoundation offers no way to hand it the bytes checked here.
  if (!info_plist_candidates_pass_checks(bundle_path)) return nullptr;
  CFURLRef url = CFURLCreateFromFileSystemRepresentation(
      kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bundle_path),
      static_cast<CFIndex>(std::strlen(bundle_path)), true);
  if (url == nullptr) return nullptr;
  const int saved = quiet_stderr();
  CFBundleRef bundle = CFBundleCreate(kCFAllocatorDefault, url);
  if (bundle != nullptr) info = CFBundleGetInfoDictionary(bundle);
  restore_stderr(saved);
  CFRelease(url);
  return bundle;
}

}  // namespace

OwnedText bundle_value(const char* bundle_path, const char* key) {
  if (bundle_path == nullptr || key == nullptr) return nullptr;
  CFDictionaryRef info = nullptr;
  CFBundleRef bundle = open_bundle(bundle_path, info);
  if (bundle == nullptr) return nullptr;
  char* text = info != nullptr ? string_value(info, key) : nullptr;
  CFRelease(bundle);
  return OwnedText(text);
}

BundleValues bundle_values(const char* bundle_path) {
  if (bundle_path == nullptr) return {};
  // One bundle, one Info dictionary read, both keys looked up in it.
  CFDictionaryRef info = nullptr;
  CFBundleRef bundle = open_bundle(bundle_path, info);
  if (bundle == nullptr) return {};
  BundleValues values;
  if (info != nullptr) {
    values.identifier.reset(string_value(info, kBundleIdentifierKey));
    values.short_version.reset(string_value(info, kBundleShortVersionKey));
  }
  CFRelease(bundle);
  return values;
}
