// A stand-in for the few CoreFoundation declarations that
// src/info_plist/bundle_value_corefoundation.cpp uses, so that it compiles and
// runs where CoreFoundation does not exist.  Names, types and constants are
// those of the real interface; the behaviour is that of corefoundation_fake.cpp.
#pragma once

#include <cstdint>

using UInt8 = std::uint8_t;
using UniChar = std::uint16_t;
using Boolean = unsigned char;
using CFIndex = long;
using CFTypeID = unsigned long;
using CFStringEncoding = std::uint32_t;

using CFTypeRef = const void*;
using CFAllocatorRef = const struct __CFAllocator*;
using CFURLRef = const struct __CFURL*;
using CFBundleRef = struct __CFBundle*;
using CFDictionaryRef = const struct __CFDictionary*;
using CFStringRef = const struct __CFString*;

inline constexpr CFAllocatorRef kCFAllocatorDefault = nullptr;
inline constexpr CFStringEncoding kCFStringEncodingUTF8 = 0x08000100;
inline constexpr CFIndex kCFNotFound = -1;

void CFRelease(CFTypeRef object);
CFTypeID CFGetTypeID(CFTypeRef object);

CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef allocator, const UInt8* buffer,
                                                 CFIndex length, Boolean is_directory);

CFBundleRef CFBundleCreate(CFAllocatorRef allocator, CFURLRef url);
CFDictionaryRef CFBundleGetInfoDictionary(CFBundleRef bundle);

const void* CFDictionaryGetValue(CFDictionaryRef dictionary, const void* key);

CFTypeID CFStringGetTypeID();
CFStringRef CFStringCreateWithCString(CFAllocatorRef allocator, const char* text,
                                      CFStringEncoding encoding);
CFIndex CFStringGetLength(CFStringRef string);
UniChar CFStringGetCharacterAtIndex(CFStringRef string, CFIndex index);
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);
Boolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex size,
                           CFStringEncoding encoding);

// Not CoreFoundation: what the tests of the fake look at.
namespace cf_fake {
// Objects created and not yet released to nothing.
long live_objects();
}  // namespace cf_fake
