// What the readers of property lists share, private to them: the character
// rule of values, their UTF-8 output and the matching of keys.  The entry
// point (info_plist.cpp) tries the forms in CoreFoundation's order: the
// binary form (info_plist_binary.cpp), then, on the text as its encoding
// decodes it, XML (info_plist_xml.cpp, with the rules for the text of its
// leaves in info_plist_xml_leaves.cpp), then the old-style text form
// (info_plist_text.cpp).  The first form that reads the whole document is
// the document, as with CoreFoundation.
//
// Each reader walks the whole document, not just up to the key: a file that
// is damaged anywhere is not trusted for any value, the way a full property
// list parser would refuse it.  What counts as damage is what CoreFoundation
// (the reader on macOS) or Python's plistlib (the reference of the
// differential test) refuses: where the two differ, the stricter one holds,
// and the comments at each check say which.  The exceptions follow
// CoreFoundation alone, because a real Info.plist that macOS reads must not
// leave a bundle without an identity: the level of the document (the
// encodings, what may stand before the root element, bytes after it, the
// old-style text form), the forms of integers, and the limits below.
// Neither reader recurses, so deep nesting never deepens the call stack, and
// the work of each is linear in the size of the data.  Under a duplicated key
// the last entry wins in XML and old-style text, the first in the binary
// form, as in CoreFoundation.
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

// CoreFoundation refuses a document that nests containers deeper than this:
// an object inside more than kMaxNesting containers (the top-level one
// counted), and in XML an element that opens a container at that depth
// (only the self-closed <array/> and <dict/> may stand there).
inline constexpr std::size_t kMaxNesting = 512;

// The readers: each puts in values[i] the string under keys[i] of the
// top-level dictionary (or leaves it empty), sets in `present` the bit of
// each key the dictionary holds whatever its value, and says whether the
// whole document is sound in its form, whatever its top-level object.  The
// entry point discards what an unsound one gave and tries the next form.
bool bplist_string_values(std::string_view d, Keys keys, Values values, KeyMask& present);
// `text` is the document in UTF-8, decoded as decode_text says.
bool xml_string_values(std::string_view text, Keys keys, Values values, KeyMask& present);
// `text` is the document in UTF-16 code units, as CoreFoundation holds it.
bool old_style_string_values(std::u16string_view text, Keys keys, Values values, KeyMask& present);

// The text of a document that is not binary, as CoreFoundation decodes it:
// a byte-order mark of UTF-8, UTF-16 or UTF-32 decides the encoding;
// without one, a declaration counts only where the data starts with
// "<?xml" and holds the literal text encoding= and a quote; otherwise the
// text is UTF-8.  Text in another encoding is turned into UTF-8, with an
// unpaired surrogate of UTF-16 kept as its three-byte form (the only
// ill-formed UTF-8 `utf8` may then hold) for the old-style reader, which
// reads CoreFoundation's UTF-16 string; the XML reader reads the UTF-8
// CoreFoundation makes of that string, which ends before the first such
// character.
// It refers to itself, so it is filled in place and never copied.
struct DecodedText {
  std::string_view utf8;         // the text: the data itself, or `converted`
  std::size_t xml_length = 0;    // how much of it the XML reader reads
  bool lone_surrogates = false;  // whether `utf8` may hold unpaired surrogates
  std::string converted;
};
// False when CoreFoundation reads nothing in any form: an encoding it does
// not know, or one this reader does not convert (the declared encodings
// other than UTF-8, US-ASCII and ISO-8859-1), or bytes the encoding cannot
// hold.
bool decode_text(std::string_view data, DecodedText& text);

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

// Appends the UTF-16 code units of `cp`.
inline void append_utf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
  }
}

// Characters of XML text, for the XML reader and its leaves.
// White space is the four characters XML allows, found by one bit test.
constexpr bool is_xml_space(char c) {
  constexpr std::uint64_t kSpaces = 1ull << ' ' | 1ull << '\t' | 1ull << '\n' | 1ull << '\r';
  const auto b = static_cast<unsigned char>(c);
  return b <= ' ' && (kSpaces >> b & 1) != 0;
}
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
