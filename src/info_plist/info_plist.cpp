// The entry point of the property-list reader: the forms tried in
// CoreFoundation's order, and the decoding of a text document, which
// CoreFoundation does before it parses XML or old-style text
// (CFPropertyList.c: _CFPropertyListCreateWithData, encodingForXMLData).
#include "info_plist/info_plist.h"

#include <algorithm>
#include <span>
#include <vector>

#include "fail.h"
#include "info_plist/info_plist_readers.h"

namespace {

enum class Encoding {
  kUtf8,
  kUtf16Le,
  kUtf16Be,
  kUtf16Unmarked,
  kUtf32Le,
  kUtf32Be,
  kLatin1,
  kNone
};

// The encoding a declaration names.  US-ASCII is read as ISO-8859-1, as
// CoreFoundation converts it: a byte above 0x7F is the character of that
// number.  Any other name gives no text: CoreFoundation knows many, and
// this reader converts none of them rather than misread one byte for byte.
// (A document that declares UTF-16 or UTF-32 and has no byte-order mark
// starts with "<?xml" in single bytes, which no UTF-16 or UTF-32 reading
// makes a property list of.)
Encoding declared_encoding(std::string_view name) {
  // CoreFoundation's own test for UTF-8: the case of "utf" is free, the
  // rest is not.
  if (name.size() == 5 && equals_ignore_case(name.substr(0, 3), "utf") && name.substr(3) == "-8")
    return Encoding::kUtf8;
  for (std::string_view latin1 : {"US-ASCII", "ASCII", "ISO-8859-1", "ISO_8859-1", "Latin1"}) {
    if (equals_ignore_case(name, latin1)) return Encoding::kLatin1;
  }
  return Encoding::kNone;
}

// The encoding of `d`, and in `skip` the bytes of its byte-order mark, as
// CoreFoundation finds them: the mark decides, whatever a declaration says.
Encoding detect_encoding(std::string_view d, std::size_t& skip) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(d[i]); };
  const std::size_t n = d.size();
  skip = 0;
  if (n > 4 && byte(0) == 0x00 && byte(1) == 0x00 && byte(2) == 0xFE && byte(3) == 0xFF) {
    skip = 4;
    return Encoding::kUtf32Be;
  }
  if (n > 4 && byte(0) == 0xFF && byte(1) == 0xFE && byte(2) == 0x00 && byte(3) == 0x00) {
    skip = 4;
    return Encoding::kUtf32Le;
  }
  if (n > 3 && d.substr(0, 3) == "\xEF\xBB\xBF") {
    skip = 3;
    return Encoding::kUtf8;
  }
  if (n > 2) {
    skip = 2;
    if (byte(0) == 0xFF && byte(1) == 0xFE) return Encoding::kUtf16Le;
    if (byte(0) == 0xFE && byte(1) == 0xFF) return Encoding::kUtf16Be;
    // A zero byte first or second: UTF-16 without a mark, the guess XML's
    // own rules for telling an encoding suggest.  CoreFoundation drops these
    // two bytes all the same, as if they were a mark.
    if (byte(0) == 0x00 || byte(1) == 0x00) return Encoding::kUtf16Unmarked;
    skip = 0;
  }
  if (n < 5 || d.substr(0, 5) != "<?xml") return Encoding::kUtf8;
  // The declaration is not parsed: the first "encoding=" before a '?' or a
  // '>' counts, wherever it stands and whatever precedes it.
  std::size_t i = 5;
  for (;;) {
    if (i >= n) return Encoding::kUtf8;
    const char c = d[i++];
    if (c == '?' || c == '>') return Encoding::kUtf8;
    if (i + 8 >= n) return Encoding::kNone;  // CoreFoundation: no room left for a name
    if (c == 'e' && d.substr(i, 8) == "ncoding=") {
      i += 8;
      break;
    }
  }
  const char quote = d[i];
  if (quote != '"' && quote != '\'') return Encoding::kUtf8;
  const std::size_t close = d.find(quote, i + 1);
  if (close == std::string_view::npos) return Encoding::kUtf8;
  return declared_encoding(d.substr(i + 1, close - i - 1));
}

// UTF-16 `d` of the given byte order into `t`.  An odd last byte is
// dropped, and an unpaired surrogate kept, as CoreFoundation's string
// holds both; the XML reader reads up to the first such surrogate, where
// CoreFoundation's conversion of the string to UTF-8 stops.
void decode_utf16(std::string_view d, bool big_endian, DecodedText& t) {
  std::string& out = t.converted;
  out.reserve(d.size() + d.size() / 2);
  const std::size_t units = d.size() / 2;
  const auto unit = [&](std::size_t i) {
    const auto a = static_cast<unsigned char>(d[2 * i]),
               b = static_cast<unsigned char>(d[2 * i + 1]);
    return static_cast<char32_t>(big_endian ? a << 8 | b : b << 8 | a);
  };
  t.xml_length = std::string_view::npos;
  for (std::size_t i = 0; i < units; ++i) {
    char32_t cp = unit(i);
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 &&
        unit(i + 1) <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      t.lone_surrogates = true;
      if (t.xml_length == std::string_view::npos) t.xml_length = out.size();
    }
    append_utf8(out, cp);
  }
  if (t.xml_length == std::string_view::npos) t.xml_length = out.size();
}

// UTF-32 `d` into `t`; false for a value that is no character (past
// U+10FFFF, which CoreFoundation refuses, or a surrogate).  Bytes past the
// last whole unit are dropped.
bool decode_utf32(std::string_view d, bool big_endian, DecodedText& t) {
  for (std::size_t i = 0; i + 4 <= d.size(); i += 4) {
    char32_t cp = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const auto b = static_cast<unsigned char>(d[i + (big_endian ? k : 3 - k)]);
      cp = cp << 8 | b;
    }
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    append_utf8(t.converted, cp);
  }
  t.xml_length = t.converted.size();
  return true;
}

// `text`, UTF-8 holding unpaired surrogates only where `lone_surrogates`
// allows, as UTF-16 code units; false for a byte sequence UTF-8 does not
// allow, where CoreFoundation makes no string.
bool to_utf16(std::string_view text, bool lone_surrogates, std::u16string& out) {
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    }
    const std::size_t len = c >= 0xC2 && c <= 0xDF   ? 2
                            : c >= 0xE0 && c <= 0xEF ? 3
                            : c >= 0xF0 && c <= 0xF4 ? 4
                                                     : 0;
    if (len == 0 || n - i < len) return false;
    char32_t cp = c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = cp << 6 | (p[i + k] & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
    if (cp >= 0xD800 && cp <= 0xDFFF && !lone_surrogates) return false;
    append_utf16(out, cp);
    i += len;
  }
  return true;
}

}  // namespace

bool decode_text(std::string_view data, DecodedText& t) {
  std::size_t skip = 0;
  const Encoding encoding = detect_encoding(data, skip);
  std::string_view d = data.substr(skip);
  switch (encoding) {
    case Encoding::kUtf8:
      t.utf8 = d;
      t.xml_length = d.size();
      return true;
    case Encoding::kUtf16Unmarked: {
      // CoreFoundation looks for a mark once more, and without one reads
      // the bytes big-endian.
      bool big_endian = true;
      if (d.substr(0, 2) == "\xFF\xFE" || d.substr(0, 2) == "\xFE\xFF") {
        big_endian = d[0] == '\xFE';
        d.remove_prefix(2);
      }
      decode_utf16(d, big_endian, t);
      break;
    }
    case Encoding::kUtf16Le:
    case Encoding::kUtf16Be:
      decode_utf16(d, encoding == Encoding::kUtf16Be, t);
      break;
    case Encoding::kUtf32Le:
    case Encoding::kUtf32Be:
      if (!decode_utf32(d, encoding == Encoding::kUtf32Be, t)) return false;
      break;
    case Encoding::kLatin1:
      t.converted.reserve(d.size() * 2);
      for (const char c : d) append_utf8(t.converted, static_cast<unsigned char>(c));
      t.xml_length = t.converted.size();
      break;
    case Encoding::kNone:
      return false;
  }
  t.utf8 = t.converted;
  return true;
}

bool plist_value_char(char32_t cp) { return is_xml_char(cp); }

namespace {

// The values of `keys` and the keys present, as the first form that reads
// the whole document gives them; none of either when no form does.
KeyMask read_document(std::string_view data, Keys keys, Values values) {
  if (keys.size() > kPlistKeysMax) bug("more Info.plist keys asked for than a read may hold");
  if (data.size() > kInfoPlistMaxBytes) return 0;
  KeyMask present = 0;
  // Damage anywhere spoils every value a form gave.
  const auto clear = [&] {
    std::fill(values.begin(), values.end(), std::nullopt);
    present = 0;
  };
  if (bplist_string_values(data, keys, values, present)) return present;
  clear();
  DecodedText text;
  if (!decode_text(data, text)) return 0;
  if (xml_string_values(text.utf8.substr(0, text.xml_length), keys, values, present)) {
    return present;
  }
  clear();
  // Old-style text that starts with '<' starts with data, which is no
  // dictionary: every XML document ends here.
  const std::size_t first = text.utf8.find_first_not_of(" \t\n\v\f\r");
  if (first != std::string_view::npos && text.utf8[first] == '<') return 0;
  std::u16string units;
  if (!to_utf16(text.utf8, text.lone_surrogates, units) ||
      !old_style_string_values(units, keys, values, present)) {
    clear();
  }
  return present;
}

}  // namespace

std::vector<std::optional<std::string>> plist_string_values(std::string_view data, Keys keys) {
  std::vector<std::optional<std::string>> values(keys.size());
  read_document(data, keys, values);
  return values;
}

std::vector<PlistEntry> plist_entries(std::string_view data, Keys keys) {
  std::vector<std::optional<std::string>> values(keys.size());
  const KeyMask present = read_document(data, keys, values);
  std::vector<PlistEntry> entries(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    entries[i].present = (present >> i & 1) != 0;
    entries[i].text = std::move(values[i]);
  }
  return entries;
}

std::optional<std::string> plist_string_value(std::string_view data, std::string_view key) {
  return std::move(plist_string_values(data, std::span(&key, 1))[0]);
}
