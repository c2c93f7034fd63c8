// What the readers of property lists share, private to them: the character
// rule of values, their UTF-8 output and the matching of keys.  The entry
// point (info_plist.cpp) picks the reader by the first bytes of the data;
// info_plist_xml.cpp and info_plist_binary.cpp are the readers, and
// info_plist_xml_leaves.cpp holds the rules for the text of XML leaves.
//
// Both readers walk the whole document, not just up to the key: a file that
// is damaged anywhere is not trusted for any value, the way a full property
// list parser would refuse it.  What counts as damage is what CoreFoundation
// (the reader on macOS) or Python's plistlib (the reference of the
// differential test) refuses: where the two differ, the stricter one holds,
// and the comments at each check say which.  The exception is the document
// level, where CoreFoundation's leniency is followed (UTF-16, ASCII and
// ISO-8859-1 documents, white space and comments before the declaration,
// "--" in comments, bytes after the top-level element): a real Info.plist
// that macOS reads must not leave a bundle without an identity.  Neither
// reader recurses, so deep nesting costs heap, not stack, and the work of
// both is linear in the size of the data.  Under a duplicated key the last
// entry wins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "info_plist/info_plist.h"

using Keys = std::span<const std::string_view>;
using Values = std::span<std::optional<std::string>>;
// One bit per key asked for.
using KeyMask = std::uint64_t;
static_assert(kPlistKeysMax <= 64);

// The readers: each puts in values[i] the string under keys[i] of the
// top-level dictionary (or leaves it empty), and says whether the whole
// document is sound.  The entry point discards the values of an unsound one.
bool xml_string_values(std::string_view d, Keys keys, Values values);
bool bplist_string_values(std::string_view d, Keys keys, Values values);

// The character rule of every value (plist_value_char).
inline bool is_xml_char(char32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// Appends the UTF-8 form of `cp`.
inline void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Which of `keys` equal `text`, one bit per key.
inline KeyMask matching_keys(Keys keys, std::string_view text) {
  KeyMask mask = 0;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == text) mask |= KeyMask{1} << i;
  }
  return mask;
}

// Characters of XML text, for the XML reader and its leaves.
inline bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool equals_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Whether the text of an XML leaf, references and CDATA resolved as its
// element allows, is a valid value of its kind: what the differential test
// holds against the two reference readers.
bool valid_integer(std::string_view s);
bool valid_real(std::string_view s);
bool valid_date(std::string_view s);
bool valid_base64(std::string_view s);
