// A reader of property lists in their XML and binary ("bplist00") forms,
// just large enough to fetch one string from the top-level dictionary.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Files larger than this are not read at all (no value).
inline constexpr std::size_t kInfoPlistMaxBytes = 16u * 1024u * 1024u;

// The UTF-8 string stored under `key` in the top-level dictionary of the
// property list `data`, or none when the key is absent, its value is not a
// string, or the data is damaged in any way.  Never reads outside `data`.
std::optional<std::string> plist_string_value(std::string_view data, std::string_view key);
