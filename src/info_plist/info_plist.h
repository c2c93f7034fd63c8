// A reader of property lists in their XML and binary ("bplist00") forms,
// just large enough to fetch one string from the top-level dictionary.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Files larger than this are not read at all (no value).  A bundle's
// Info.plist takes a few kilobytes, rarely more than a few hundred; 16 MiB
// leaves ample room for any real one while bounding what a planted file can
// make a short-lived process read into memory.
inline constexpr std::size_t kInfoPlistMaxBytes = 16u * 1024u * 1024u;

// The UTF-8 string stored under `key` in the top-level dictionary of the
// property list `data`, or none when the key is absent, its value is not a
// string, or the data is damaged in any way.  Never reads outside `data`.
//
// `data` is a binary list when it starts with "bplist00", and is otherwise
// read as an XML list: UTF-8 (with or without its byte-order mark), UTF-16
// after a byte-order mark of either byte order, or ASCII or ISO-8859-1 when
// the declaration says so (any other declared encoding gives no value).  It
// begins with "<?xml" or "<plist", after white space and comments at most.
// The document is checked up to the end of its top-level element, every
// leaf included, so damage after the key counts too; what follows that
// element is not read, as CoreFoundation does not read it.  Otherwise what
// CoreFoundation or Python's plistlib refuses is damage.  When a key occurs
// twice, the last entry counts.
//
// A value holding a character that XML forbids (a C0 control other than TAB,
// LF and CR, so U+0000 too; U+FFFE, U+FFFF; an unpaired surrogate) is no
// value: in XML such a character leaves the whole document unreadable, in
// the binary form it spoils only the string that holds it.  Data longer than
// kInfoPlistMaxBytes gives no value.  The work is linear in the size of
// `data`.
std::optional<std::string> plist_string_value(std::string_view data, std::string_view key);

// The values of several keys read in one pass over `data`: element i is what
// plist_string_value(data, keys[i]) gives.  Damage anywhere in the document
// spoils every value.  At most kPlistKeysMax keys.
inline constexpr std::size_t kPlistKeysMax = 64;
std::vector<std::optional<std::string>> plist_string_values(std::string_view data,
                                                            std::span<const std::string_view> keys);

// Whether a value may hold the character `cp`: the characters of XML, so no
// C0 control other than TAB, LF and CR, no surrogate, no U+FFFE or U+FFFF.
// The rule for every value read, whichever reader reads it.
bool plist_value_char(char32_t cp);
