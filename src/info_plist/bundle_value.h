// What a bundle says of itself: string values of its Info dictionary, read
// by this build's reader (bundle_value_portable.cpp or
// bundle_value_corefoundation.cpp, chosen by the build).
#pragma once

#include <cstdlib>
#include <memory>

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};
// A NUL-terminated UTF-8 text in a malloc'd block, or null for "no value".
using OwnedText = std::unique_ptr<char, FreeDeleter>;

inline constexpr const char* kBundleIdentifierKey = "CFBundleIdentifier";
inline constexpr const char* kBundleShortVersionKey = "CFBundleShortVersionString";

// The string value of `key` in the Info dictionary of the bundle directory
// at `bundle_path`, or null when there is none (no bundle, no dictionary, no
// such key, a value that is not a string, damage).  Prints nothing.
OwnedText bundle_value(const char* bundle_path, const char* key);

// The identifier and the short version of the bundle at `bundle_path`, read
// in one pass: its Info dictionary is opened and read once for both.  Each
// is what bundle_value gives for its key.  Prints nothing.
struct BundleValues {
  OwnedText identifier;     // kBundleIdentifierKey
  OwnedText short_version;  // kBundleShortVersionKey
};
BundleValues bundle_values(const char* bundle_path);
