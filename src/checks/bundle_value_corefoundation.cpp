// bundle_value on macOS: the Info dictionary as CoreFoundation reads it.
// Every object made here (URL, bundle, key string) is released exactly once
// on every way out; the dictionary and the value belong to the bundle.

#include <CoreFoundation/CoreFoundation.h>

#include <cstdlib>
#include <cstring>

#include "checks/bundle_identity.h"

namespace {

// A string value of the Info dictionary as malloc'd UTF-8, or null.
char* copy_utf8(CFStringRef value) {
  const CFIndex length = CFStringGetLength(value);
  // An embedded U+0000 would cut the text short and let a different
  // identifier compare equal to the one expected.
  for (CFIndex i = 0; i < length; ++i) {
    if (CFStringGetCharacterAtIndex(value, i) == 0) return nullptr;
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

}  // namespace

OwnedText bundle_value(const char* bundle_path, const char* key) {
  CFURLRef url = CFURLCreateFromFileSystemRepresentation(
      kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bundle_path),
      static_cast<CFIndex>(std::strlen(bundle_path)), true);
  if (url == nullptr) return nullptr;
  CFBundleRef bundle = CFBundleCreate(kCFAllocatorDefault, url);
  CFRelease(url);
  if (bundle == nullptr) return nullptr;

  char* text = nullptr;
  CFDictionaryRef info = CFBundleGetInfoDictionary(bundle);
  CFStringRef key_string =
      info != nullptr ? CFStringCreateWithCString(kCFAllocatorDefault, key, kCFStringEncodingUTF8)
                      : nullptr;
  if (key_string != nullptr) {
    CFTypeRef value = CFDictionaryGetValue(info, key_string);
    CFRelease(key_string);
    if (value != nullptr && CFGetTypeID(value) == CFStringGetTypeID()) {
      text = copy_utf8(static_cast<CFStringRef>(value));
    }
  }
  CFRelease(bundle);
  return OwnedText(text);
}
