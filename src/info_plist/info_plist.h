// A reader of property lists in their binary, XML and old-style text forms,
// just large enough to fetch strings from the top-level dictionary.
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
// `data` is read as CoreFoundation reads a property list: in the binary
// form when it is one ("bplist0" and a version byte first), else as text,
// which is XML or else old-style text ({ Key = value; }, or a strings
// file's entries without the braces).  The text's encoding is the one its
// byte-order mark says (UTF-8, UTF-16 or UTF-32, either byte order), else
// the one a declaration at its very first byte names, else UTF-8; of the
// declared encodings UTF-8, US-ASCII (read as ISO-8859-1) and ISO-8859-1
// are read, any other gives no value.  In XML, white space, comments,
// processing instructions and document types may precede the root element,
// and what follows it is not read, as CoreFoundation does not read it.
// The document is checked up to the end of its top-level object, every leaf
// included, so damage after the key counts too; otherwise what
// CoreFoundation or Python's plistlib refuses is damage.  A document nesting
// more than 512 containers is damage.  When a key occurs twice, the last
// entry counts, except in the binary form, where the first does.
//
// A value holding a character that XML forbids (a C0 control other than TAB,
// LF and CR, so U+0000 too; U+FFFE, U+FFFF; an unpaired surrogate) is no
// value: in XML such a character leaves the whole document unreadable, in
// the binary and old-style forms it spoils only the string that holds it.
// Data longer than kInfoPlistMaxBytes gives no value.  The work is linear in
// the size of `data`.
std::optional<std::string> plist_string_value(std::string_view data, std::string_view key);

// The values of several keys read in one pass over `data`: element i is what
// plist_string_value(data, keys[i]) gives.  Damage anywhere in the document
// spoils every value.  At most kPlistKeysMax keys.
inline constexpr std::size_t kPlistKeysMax = 64;
std::vector<std::optional<std::string>> plist_string_values(std::string_view data,
                                                            std::span<const std::string_view> keys);

// One key of the top-level dictionary: whether the dictionary holds it,
// whatever its value (a number, a container, a string no value may hold),
// and its value when that is a string a value may hold.  A key that
// replaces another whatever its value needs the first.
struct PlistEntry {
  bool present = false;
  std::optional<std::string> text;
};
// The same pass, with each key's presence; a damaged document holds no key.
std::vector<PlistEntry> plist_entries(std::string_view data,
                                      std::span<const std::string_view> keys);

// Whether a value may hold the character `cp`: the characters of XML, so no
// C0 control other than TAB, LF and CR, no surrogate, no U+FFFE or U+FFFF.
// The rule for every value read, whichever reader reads it.
bool plist_value_char(char32_t cp);
