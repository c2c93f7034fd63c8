// What a bundle says of itself: the identifier and the short version in its
// Info dictionary.  The lookup of the file and its checks are one for every
// build (info_plist_file.cpp), and so is the forming of the two values from
// the dictionary (bundle_value.cpp); the parser is this build's reader's
// (bundle_value_portable.cpp or bundle_value_corefoundation.cpp, chosen by
// the build).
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

// The identifier and the short version of a bundle, read in one pass: its
// Info dictionary is opened and read once for both.  Each is null when
// there is none (no bundle, no dictionary, no such key, a value that is not
// a string, damage).
struct BundleValues {
  OwnedText identifier;     // kBundleIdentifierKey
  OwnedText short_version;  // kBundleShortVersionKey
};

// The identifier and short version of the bundle directory open at
// `bundle_fd`, read relative to it; the descriptor stays open and its offset
// is not used.  Prints nothing.
BundleValues bundle_values_at(int bundle_fd);
