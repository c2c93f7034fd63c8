// A stand-in for the few CoreFoundation declarations that
// src/info_plist/bundle_value_corefoundation.cpp uses, and for the bundle
// calls the tests ask CoreFoundation's own lookup with, so that they compile
// and run where CoreFoundation does not exist.  Names, types and constants
// are those of the real interface; the behaviour is that of
// corefoundation_fake.cpp.
#pragma once

#include <cstdint>

using UInt8 = std::uint8_t;
using UniChar = std::uint16_t;
using Boolean = unsigned char;
using CFIndex = long;
using CFTypeID = unsigned long;
using CFOptionFlags = unsigned long;
using CFStringEncoding = std::uint32_t;

using CFTypeRef = const void*;
using CFAllocatorRef = const struct __CFAllocator*;
using CFURLRef = const struct __CFURL*;
using CFBundleRef = struct __CFBundle*;
using CFDictionaryRef = const struct __CFDictionary*;
using CFStringRef = const struct __CFString*;
using CFDataRef = const struct __CFData*;
using CFErrorRef = struct __CFError*;
using CFPropertyListRef = CFTypeRef;

enum CFPropertyListFormat : CFIndex {
  kCFPropertyListOpenStepFormat = 1,
  kCFPropertyListXMLFormat_v1_0 = 100,
  kCFPropertyListBinaryFormat_v1_0 = 200
};
inline constexpr CFOptionFlags kCFPropertyListImmutable = 0;

inline constexpr CFAllocatorRef kCFAllocatorDefault = nullptr;
inline constexpr CFStringEncoding kCFStringEncodingUTF8 = 0x08000100;
inline constexpr CFIndex kCFNotFound = -1;

void CFRelease(CFTypeRef object);
CFTypeID CFGetTypeID(CFTypeRef object);

CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef allocator, const UInt8* buffer,
                                                 CFIndex length, Boolean is_directory);

CFBundleRef CFBundleCreate(CFAllocatorRef allocator, CFURLRef url);
CFDictionaryRef CFBundleGetInfoDictionary(CFBundleRef bundle);

CFDataRef CFDataCreate(CFAllocatorRef allocator, const UInt8* bytes, CFIndex length);
CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef allocator, CFDataRef data,
                                               CFOptionFlags options, CFPropertyListFormat* format,
                                               CFErrorRef* error);

CFTypeID CFDictionaryGetTypeID();
const void* CFDictionaryGetValue(CFDictionaryRef dictionary, const void* key);

CFTypeID CFStringGetTypeID();
CFStringRef CFStringCreateWithCString(CFAllocatorRef allocator, const char* text,
                                      CFStringEncoding encoding);
CFStringRef CFStringCreateWithBytes(CFAllocatorRef allocator, const UInt8* bytes, CFIndex length,
                                    CFStringEncoding encoding, Boolean is_external_representation);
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
