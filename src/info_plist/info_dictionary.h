// What each reader of the Info dictionary does with the bytes of an
// Info.plist (bundle_value_portable.cpp, bundle_value_corefoundation.cpp),
// for bundle_value.cpp, which finds the bytes and forms the values from it.
#pragma once

#include <span>
#include <string_view>

#include "info_plist/bundle_value.h"

// One key of the Info dictionary as the reader found it.
struct InfoEntry {
  bool present = false;  // the top-level dictionary holds the key
  OwnedText text;        // its value, when that is a string a value may hold
};

// The reader's parse of `document`: entries[i] for keys[i] (as many entries
// as keys) of its top-level dictionary, each left absent when the document
// is damaged or is not a dictionary.  Prints nothing.
void read_info_entries(std::string_view document, std::span<const std::string_view> keys,
                       std::span<InfoEntry> entries);
