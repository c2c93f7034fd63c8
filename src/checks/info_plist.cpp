#include "checks/info_plist.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

// Both readers walk the whole document, not just up to the key: a file that
// is damaged anywhere is not trusted for any value, the way a full property
// list parser would refuse it.  What counts as damage is what CoreFoundation
// (the reader on macOS) or Python's plistlib (the reference of the
// differential test) refuses: where the two differ, the stricter one holds,
// and the comments at each check say which.  Neither reader recurses, so deep
// nesting costs heap, not stack, and the work of both is linear in the size
// of the data.  Under a duplicated key the last entry wins.

namespace {

using Keys = std::span<const std::string_view>;
using Values = std::span<std::optional<std::string>>;
// One bit per key asked for.
using KeyMask = std::uint64_t;
static_assert(kPlistKeysMax <= 64);

void append_utf8(std::string& out, char32_t cp) {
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

// ---------------------------------------------------------------- XML form

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Names of elements, attributes and instructions.  XML allows most letters
// of Unicode in them; here they are ASCII, which is all a property list uses,
// rather than tables of Unicode classes.
constexpr auto kNameStart = [] {
  std::array<bool, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
  t['_'] = t[':'] = true;
  return t;
}();

constexpr auto kNameChar = [] {
  std::array<bool, 256> t = kNameStart;
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  t['-'] = t['.'] = true;
  return t;
}();

bool is_name_start(char c) { return kNameStart[static_cast<unsigned char>(c)]; }
bool is_name_char(char c) { return kNameChar[static_cast<unsigned char>(c)]; }

bool equals_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool is_xml_char(char32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// Bytes that stand for themselves in an XML document: printable ASCII, tab,
// LF and CR.
constexpr auto kPlainByte = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = true;
  t['\t'] = t['\n'] = t['\r'] = true;
  return t;
}();

// The whole document must be well-formed UTF-8 made of XML characters.
// Checking it once up front lets every later step copy bytes as they are, and
// guarantees that no value carries a NUL or a malformed sequence.
bool valid_xml_bytes(std::string_view d) {
  const auto* p = reinterpret_cast<const unsigned char*>(d.data());
  const std::size_t n = d.size();
  std::size_t i = 0;
  for (;;) {
    while (i < n && kPlainByte[p[i]]) ++i;
    if (i == n) return true;
    const unsigned char c = p[i];
    std::size_t len;
    char32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;  // other control characters, stray continuation bytes
    }
    if (n - i < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF.
    if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return false;
    if (!is_xml_char(cp)) return false;
    i += len;
  }
}

enum class Misc { kNone, kSkipped, kBad };

// A comment or processing instruction at `pos`, which may stand wherever
// white space may.  The target "xml" is reserved for the declaration at the
// very start of the document.
Misc skip_comment_or_pi(std::string_view d, std::size_t& pos) {
  if (pos + 1 >= d.size() || (d[pos + 1] != '!' && d[pos + 1] != '?')) return Misc::kNone;
  if (d.substr(pos, 4) == "<!--") {
    // "--" may only end a comment.
    const std::size_t e = d.find("--", pos + 4);
    if (e == std::string_view::npos || d.substr(e, 3) != "-->") return Misc::kBad;
    pos = e + 3;
    return Misc::kSkipped;
  }
  if (d.substr(pos, 2) == "<?") {
    std::size_t t = pos + 2;
    if (t >= d.size() || !is_name_start(d[t])) return Misc::kBad;
    while (t < d.size() && is_name_char(d[t])) ++t;
    if (equals_ignore_case(d.substr(pos + 2, t - pos - 2), "xml")) return Misc::kBad;
    if (d.substr(t, 2) != "?>" && (t >= d.size() || !is_xml_space(d[t]))) return Misc::kBad;
    const std::size_t e = d.find("?>", t);
    if (e == std::string_view::npos) return Misc::kBad;
    pos = e + 2;
    return Misc::kSkipped;
  }
  return Misc::kNone;
}

// White space, comments and processing instructions.
bool skip_misc(std::string_view d, std::size_t& pos) {
  for (;;) {
    while (pos < d.size() && is_xml_space(d[pos])) ++pos;
    if (pos >= d.size() || d[pos] != '<') return true;
    const Misc m = skip_comment_or_pi(d, pos);
    if (m == Misc::kBad) return false;
    if (m == Misc::kNone) return true;
  }
}

void skip_spaces(std::string_view d, std::size_t& i) {
  while (i < d.size() && is_xml_space(d[i])) ++i;
}

// A quoted value at `i` (a quote must stand there): its text, with `i`
// moved past the closing quote.  None when there is no closing quote.
std::optional<std::string_view> read_quoted(std::string_view d, std::size_t& i) {
  if (i >= d.size() || (d[i] != '"' && d[i] != '\'')) return std::nullopt;
  const std::size_t close = d.find(d[i], i + 1);
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view value = d.substr(i + 1, close - i - 1);
  i = close + 1;
  return value;
}

// A name at `i`, which is moved past it; empty when none stands there.
std::string_view read_name(std::string_view d, std::size_t& i) {
  const std::size_t start = i;
  if (i < d.size() && is_name_start(d[i])) {
    while (i < d.size() && is_name_char(d[i])) ++i;
  }
  return d.substr(start, i - start);
}

// The optional `<?xml ...?>` at the start: version, then optionally
// encoding and standalone, in that order.  Only UTF-8 is read: a document
// that declares another encoding would be misread byte for byte.
bool read_xml_declaration(std::string_view d, std::size_t& pos) {
  if (d.substr(pos, 5) != "<?xml" || pos + 5 >= d.size() || !is_xml_space(d[pos + 5])) return true;
  static constexpr std::string_view kNames[] = {"version", "encoding", "standalone"};
  std::size_t next = 0;  // the first of kNames still allowed
  std::size_t i = pos + 5;
  for (;;) {
    const std::size_t before = i;
    skip_spaces(d, i);
    if (d.substr(i, 2) == "?>") {
      pos = i + 2;
      return next > 0;  // a version was given
    }
    if (i == before) return false;
    const std::string_view name = read_name(d, i);
    std::size_t k = next;
    while (k < std::size(kNames) && kNames[k] != name) ++k;
    if (k == std::size(kNames) || (next == 0 && k != 0)) return false;
    next = k + 1;
    skip_spaces(d, i);
    if (i >= d.size() || d[i] != '=') return false;
    ++i;
    skip_spaces(d, i);
    const std::optional<std::string_view> value = read_quoted(d, i);
    if (!value) return false;
    if (k == 0) {
      if (value->empty()) return false;
      for (char c : *value) {
        if (!is_name_char(c) || c == ':') return false;
      }
    } else if (k == 1) {
      if (!equals_ignore_case(*value, "UTF-8")) return false;
    } else if (*value != "yes" && *value != "no") {
      return false;
    }
  }
}

// Characters of a public identifier.
bool is_pubid_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view(" \r\n-'()+,./:=?;!*#@$_%").find(c) != std::string_view::npos;
}

// `<!DOCTYPE name>`, with an optional external identifier: SYSTEM "uri" or
// PUBLIC "id" "uri".  An internal subset could declare entities of its own;
// no property list uses one, so it is refused rather than half-understood.
bool skip_doctype(std::string_view d, std::size_t& pos) {
  std::size_t i = pos + 9;
  const auto space = [&] {
    const std::size_t before = i;
    skip_spaces(d, i);
    return i > before;
  };
  if (!space() || read_name(d, i).empty()) return false;
  if (space() && (d.substr(i, 6) == "SYSTEM" || d.substr(i, 6) == "PUBLIC")) {
    const bool public_id = d[i] == 'P';
    i += 6;
    if (!space()) return false;
    const std::optional<std::string_view> first = read_quoted(d, i);
    if (!first) return false;
    if (public_id) {
      for (char c : *first) {
        if (!is_pubid_char(c)) return false;
      }
      if (!space() || !read_quoted(d, i)) return false;
    }
    skip_spaces(d, i);
  }
  if (i >= d.size() || d[i] != '>') return false;
  pos = i + 1;
  return true;
}

// An entity or character reference at `i` (which holds '&'), appended to
// `out` when it is set.  Only the five predefined entities exist here.  A
// character reference has at most `max_digits` digits.
bool read_reference(std::string_view d, std::size_t& i, std::string* out, std::size_t max_digits) {
  const std::size_t n = d.size();
  if (i + 1 < n && d[i + 1] == '#') {
    std::size_t j = i + 2;
    unsigned base = 10;
    if (j < n && d[j] == 'x') {
      base = 16;
      ++j;
    }
    char32_t cp = 0;
    std::size_t digits = 0;
    for (; j < n && d[j] != ';'; ++j, ++digits) {
      const char c = d[j];
      unsigned v;
      if (c >= '0' && c <= '9') {
        v = static_cast<unsigned>(c - '0');
      } else if (base == 16 && c >= 'a' && c <= 'f') {
        v = static_cast<unsigned>(c - 'a' + 10);
      } else if (base == 16 && c >= 'A' && c <= 'F') {
        v = static_cast<unsigned>(c - 'A' + 10);
      } else {
        return false;
      }
      cp = cp * base + v;
      if (cp > 0x10FFFF) return false;  // also keeps the sum from overflowing
    }
    if (j >= n || digits == 0 || digits > max_digits || !is_xml_char(cp)) return false;
    if (out != nullptr) append_utf8(*out, cp);
    i = j + 1;
    return true;
  }
  const std::string_view rest = d.substr(i + 1, 5);
  std::string_view name;
  char c = 0;
  switch (rest.empty() ? '\0' : rest[0]) {
    case 'l':
      name = "lt;", c = '<';
      break;
    case 'g':
      name = "gt;", c = '>';
      break;
    case 'a':
      name = rest.substr(0, 2) == "am" ? "amp;" : "apos;";
      c = name[1] == 'm' ? '&' : '\'';
      break;
    case 'q':
      name = "quot;", c = '"';
      break;
    default:
      return false;
  }
  if (rest.substr(0, name.size()) != name) return false;
  if (out != nullptr) out->push_back(c);
  i += 1 + name.size();
  return true;
}

struct Tag {
  std::string_view name;
  bool end = false;    // </name>
  bool empty = false;  // <name/>
};

// A property list puts one attribute on <plist> and none elsewhere.  An
// element with more is refused (though XML allows any number), so that
// telling whether one is named twice stays cheap.
constexpr std::size_t kMaxAttributes = 8;

// A start or end tag at `pos` (which holds '<').  Attributes are checked for
// form (each named once, references valid) and otherwise ignored.
bool read_tag(std::string_view d, std::size_t& pos, Tag& tag) {
  const std::size_t n = d.size();
  std::size_t i = pos + 1;
  tag = Tag{};
  const char* names[kMaxAttributes];  // where each attribute's name starts
  std::size_t lengths[kMaxAttributes];
  std::size_t count = 0;
  if (i < n && d[i] == '/') {
    tag.end = true;
    ++i;
  }
  const std::size_t name_start = i;
  if (i >= n || !is_name_start(d[i])) return false;
  while (i < n && is_name_char(d[i])) ++i;
  tag.name = d.substr(name_start, i - name_start);
  for (;;) {
    const std::size_t before = i;
    skip_spaces(d, i);
    if (i >= n) return false;
    if (d[i] == '>') {
      pos = i + 1;
      return true;
    }
    if (d[i] == '/') {
      if (tag.end || i + 1 >= n || d[i + 1] != '>') return false;
      tag.empty = true;
      pos = i + 2;
      return true;
    }
    if (tag.end || i == before) return false;
    const std::string_view name = read_name(d, i);
    if (name.empty() || count == kMaxAttributes) return false;
    for (std::size_t k = 0; k < count; ++k) {
      if (names[k][0] == name[0] && std::string_view(names[k], lengths[k]) == name) return false;
    }
    names[count] = name.data();
    lengths[count++] = name.size();
    skip_spaces(d, i);
    if (i >= n || d[i] != '=') return false;
    ++i;
    skip_spaces(d, i);
    // The value, in one pass.  A reference cannot run past the closing
    // quote: no quote fits in one.
    if (i >= n || (d[i] != '"' && d[i] != '\'')) return false;
    const char quote = d[i++];
    while (i < n && d[i] != quote) {
      if (d[i] == '<') return false;
      if (d[i] != '&') {
        ++i;
      } else if (!read_reference(d, i, nullptr, n)) {
        return false;
      }
    }
    if (i >= n) return false;
    ++i;
  }
}

// Appends `text` with XML's line-end handling: CR LF and a lone CR are LF.
void append_lines(std::string& out, std::string_view text) {
  if (text.find('\r') == std::string_view::npos) {
    out.append(text);
    return;
  }
  const std::size_t start = out.size();
  out.resize(start + text.size());
  char* w = out.data() + start;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      *w++ = text[i];
      continue;
    }
    *w++ = '\n';
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  out.resize(static_cast<std::size_t>(w - out.data()));
}

// CoreFoundation reads at most eight digits in a character reference.
constexpr std::size_t kTextReferenceDigits = 8;

// How the character data of a leaf may be written.  plistlib resolves
// references and CDATA sections in every leaf; CoreFoundation reads integers
// and dates as their bytes stand and data up to the first '<'.  Neither
// leaves room for a comment or a processing instruction inside a leaf
// (CoreFoundation refuses them).
enum class Content : unsigned char {
  kText,     // references and CDATA sections: string, key, real
  kEncoded,  // references: data
  kRaw,      // neither: integer, date
};

// The character data of a leaf element, from `pos` through its end tag
// `</name>`, decoded and appended to `out` when it is set.  Another element
// inside is damage.
bool read_text(std::string_view d, std::size_t& pos, std::string_view name, Content how,
               std::string* out) {
  const std::size_t n = d.size();
  std::size_t i = pos;
  for (;;) {
    const std::size_t run = i;
    while (i < n && d[i] != '<' && d[i] != '&') ++i;
    if (i >= n) return false;
    if (i > run) {
      const std::string_view chars = d.substr(run, i - run);
      if (chars.find("]]>") != std::string_view::npos) return false;  // reserved to end a CDATA section
      if (out != nullptr) append_lines(*out, chars);
    }
    if (d[i] == '&') {
      if (how == Content::kRaw || !read_reference(d, i, out, kTextReferenceDigits)) return false;
      continue;
    }
    if (d.substr(i, 9) == "<![CDATA[") {
      if (how != Content::kText) return false;
      const std::size_t e = d.find("]]>", i + 9);
      if (e == std::string_view::npos) return false;
      if (out != nullptr) append_lines(*out, d.substr(i + 9, e - i - 9));
      i = e + 3;
      continue;
    }
    Tag tag;
    if (d.substr(i, 2) != "</" || !read_tag(d, i, tag) || tag.name != name) return false;
    pos = i;
    return true;
  }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::size_t skip_digits(std::string_view s, std::size_t i) {
  while (i < s.size() && is_digit(s[i])) ++i;
  return i;
}

// Whether the decimal digits `digits` (no sign) stand for at most `limit`,
// which is written without leading zeros.
bool at_most(std::string_view digits, std::string_view limit) {
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string_view::npos) return true;
  digits.remove_prefix(first);
  return digits.size() < limit.size() || (digits.size() == limit.size() && digits <= limit);
}

// <integer>: plistlib reads a decimal integer with optional white space
// around it and a sign, or exactly "0x" and hexadecimal digits, and stops at
// 4300 decimal digits (Python's limit on converting text); CoreFoundation
// allows no white space after the number and no underscores, and keeps 64
// bits, signed or unsigned.
bool valid_integer(std::string_view s) {
  constexpr std::size_t kMaxDecimalDigits = 4300;
  if (s.substr(0, 2) == "0x" || s.substr(0, 2) == "0X") {
    std::string_view hex = s.substr(2);
    if (hex.empty()) return false;
    for (char c : hex) {
      if (!is_digit(c) && !((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    }
    const std::size_t first = hex.find_first_not_of('0');
    return first == std::string_view::npos || hex.size() - first <= 16;
  }
  std::size_t i = 0;
  while (i < s.size() && is_xml_space(s[i])) ++i;
  const bool negative = i < s.size() && s[i] == '-';
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  const std::size_t end = skip_digits(s, i);
  const std::size_t digits = end - i;
  if (digits == 0 || digits > kMaxDecimalDigits || end != s.size()) return false;
  return at_most(s.substr(i), negative ? "9223372036854775808" : "18446744073709551615");
}

// <real>: what both a C locale strtod over CoreFoundation's characters
// ("+-.0123456789eE") and Python's float accept, white space before it only,
// or one of the names CoreFoundation knows.
bool valid_real(std::string_view s) {
  for (std::string_view name : {"nan", "inf", "+inf", "-inf", "infinity", "+infinity", "-infinity"}) {
    if (equals_ignore_case(s, name)) return true;
  }
  std::size_t i = 0;
  while (i < s.size() && is_xml_space(s[i])) ++i;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  std::size_t end = skip_digits(s, i);
  std::size_t digits = end - i;
  if (end < s.size() && s[end] == '.') {
    const std::size_t fraction = skip_digits(s, end + 1);
    digits += fraction - end - 1;
    end = fraction;
  }
  if (digits == 0) return false;
  if (end < s.size() && (s[end] == 'e' || s[end] == 'E')) {
    std::size_t e = end + 1;
    if (e < s.size() && (s[e] == '-' || s[e] == '+')) ++e;
    const std::size_t exponent_end = skip_digits(s, e);
    if (exponent_end == e) return false;
    end = exponent_end;
  }
  return end == s.size();
}

// <date>: exactly "YYYY-MM-DDTHH:MM:SSZ" (CoreFoundation reads only that
// form), and a real instant of the years 1 to 9999 (plistlib makes a
// Python datetime of it).
bool valid_date(std::string_view s) {
  static constexpr std::string_view kForm = "0000-00-00T00:00:00Z";
  if (s.size() != kForm.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (kForm[i] == '0' ? !is_digit(s[i]) : s[i] != kForm[i]) return false;
  }
  const auto field = [&](std::size_t at, std::size_t len) {
    int v = 0;
    for (std::size_t i = at; i < at + len; ++i) v = v * 10 + (s[i] - '0');
    return v;
  };
  const int year = field(0, 4), month = field(5, 2), day = field(8, 2);
  if (year < 1 || month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return false;
  return field(11, 2) < 24 && field(14, 2) < 60 && field(17, 2) < 60;
}

// <data>: CoreFoundation takes any text, so plistlib's decoder decides.  It
// skips every byte outside the base64 alphabet, stops reading at the padding
// that completes a group, and refuses only a last group cut short.
bool valid_base64(std::string_view s) {
  int quad = 0;  // characters of the current group of four
  int pads = 0;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '=') {
      // As plistlib counts: padding counts only after two characters.
      if (quad >= 2 && quad + ++pads >= 4) return true;
      continue;
    }
    const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(ch) || c == '+' || c == '/';
    if (!alphabet) continue;
    pads = 0;
    quad = (quad + 1) % 4;
  }
  return quad == 0;
}

// What the innermost open element expects next.
enum Frame : unsigned char {
  kPlistEmpty,  // <plist>, its one value not yet seen
  kPlistFull,   // <plist>, its value seen: only </plist> may follow
  kDictKey,     // <dict>: a <key> or </dict>
  kDictValue,   // <dict>: the value of the key just read
  kArray,       // <array>: values or </array>
};

// A leaf value at `pos`, just after its start tag `tag`, read through its
// end and checked; a string's text goes to `text`, when it is set.  False
// for an element that is not a leaf value.
bool read_leaf(std::string_view d, std::size_t& pos, const Tag& tag, std::string* text, std::string& scratch) {
  if (tag.name == "string") return tag.empty || read_text(d, pos, tag.name, Content::kText, text);
  if (tag.name == "true" || tag.name == "false") {
    // Nothing, not even white space, between the tags (CoreFoundation).
    Tag close;
    return tag.empty || (d.substr(pos, 2) == "</" && read_tag(d, pos, close) && close.name == tag.name);
  }
  bool (*valid)(std::string_view) = nullptr;
  Content how = Content::kRaw;
  if (tag.name == "integer") {
    valid = valid_integer;
  } else if (tag.name == "real") {
    valid = valid_real;
    how = Content::kText;
  } else if (tag.name == "date") {
    valid = valid_date;
  } else if (tag.name == "data") {
    valid = valid_base64;
    how = Content::kEncoded;
  } else {
    return false;
  }
  // None of these may be self-closed: CoreFoundation refuses an empty
  // <data/> and <date/>, and the others would be empty text.
  scratch.clear();
  return !tag.empty && read_text(d, pos, tag.name, how, &scratch) && valid(scratch);
}

// The closing name of the innermost open element, or none when a key still
// waits for its value.
std::string_view closing_name(Frame f) {
  switch (f) {
    case kPlistEmpty:
    case kPlistFull:
      return "plist";
    case kDictKey:
      return "dict";
    case kArray:
      return "array";
    case kDictValue:
      break;
  }
  return {};
}

// A value inside the innermost open element is complete.
void value_done(std::vector<Frame>& stack) {
  if (stack.empty()) return;
  Frame& f = stack.back();
  if (f == kPlistEmpty) f = kPlistFull;
  if (f == kDictValue) f = kDictKey;
}

// Which of `keys` equal `text`, one bit per key.
KeyMask matching_keys(Keys keys, std::string_view text) {
  KeyMask mask = 0;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == text) mask |= KeyMask{1} << i;
  }
  return mask;
}

bool xml_string_values(std::string_view d, Keys keys, Values values) {
  if (!valid_xml_bytes(d)) return false;
  std::size_t pos = 0;
  if (d.substr(0, 3) == "\xEF\xBB\xBF") pos = 3;
  // plistlib takes nothing else for an XML property list.
  if (d.substr(pos, 5) != "<?xml" && d.substr(pos, 6) != "<plist") return false;
  if (!read_xml_declaration(d, pos) || !skip_misc(d, pos)) return false;
  if (d.substr(pos, 9) == "<!DOCTYPE") {
    if (!skip_doctype(d, pos) || !skip_misc(d, pos)) return false;
  }

  std::vector<Frame> stack;
  std::size_t top_depth = 0;  // stack depth while directly inside the top-level dict
  KeyMask key_matches = 0;    // the keys equal to the one just read in the top-level dict
  std::string key_text;
  std::string scratch;
  bool root_closed = false;

  while (!root_closed) {
    if (!stack.empty() && !skip_misc(d, pos)) return false;
    if (pos >= d.size() || d[pos] != '<') return false;  // cut short, or stray text
    Tag tag;
    if (!read_tag(d, pos, tag)) return false;

    if (tag.end) {
      if (stack.empty() || tag.name != closing_name(stack.back())) return false;
      stack.pop_back();
      value_done(stack);
      root_closed = stack.empty();
      continue;
    }

    if (stack.empty() && tag.name == "plist") {
      if (tag.empty) return false;
      stack.push_back(kPlistEmpty);
      continue;
    }

    const bool in_top_dict = top_depth != 0 && stack.size() == top_depth;
    const Frame parent = stack.empty() ? kPlistEmpty : stack.back();
    if (parent == kPlistFull) return false;

    if (parent == kDictKey) {
      if (tag.name != "key") return false;
      if (in_top_dict) {
        key_text.clear();
        if (!tag.empty && !read_text(d, pos, "key", Content::kText, &key_text)) return false;
        key_matches = matching_keys(keys, key_text);
      } else if (!tag.empty && !read_text(d, pos, "key", Content::kText, nullptr)) {
        return false;
      }
      stack.back() = kDictValue;
      continue;
    }

    // A value: the top-level one must be a dictionary.
    if (parent == kPlistEmpty && tag.name != "dict") return false;
    const KeyMask wanted = in_top_dict ? key_matches : 0;
    key_matches = 0;
    // A later entry for a key replaces an earlier one.
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if ((wanted >> i & 1) != 0) values[i].reset();
    }

    if (tag.name == "dict" || tag.name == "array") {
      if (tag.empty) {
        value_done(stack);
        root_closed = stack.empty();
        continue;
      }
      stack.push_back(tag.name == "dict" ? kDictKey : kArray);
      if (parent == kPlistEmpty) top_depth = stack.size();
      continue;
    }
    // The text is read into the first key wanted and copied to the others.
    const std::size_t first = static_cast<std::size_t>(std::countr_zero(wanted));
    std::string* text = wanted != 0 && tag.name == "string" ? &values[first].emplace() : nullptr;
    if (!read_leaf(d, pos, tag, text, scratch)) return false;
    if (text != nullptr) {
      for (std::size_t i = first + 1; i < keys.size(); ++i) {
        if ((wanted >> i & 1) != 0) values[i] = *text;
      }
    }
    value_done(stack);
  }

  return skip_misc(d, pos) && pos == d.size();
}

// ------------------------------------------------------------- binary form
//
// Layout: "bplist00", the objects, a table of object offsets, and a 32-byte
// trailer giving the widths of offsets and object references (1 to 8 bytes,
// big-endian), the object count, the top object and the table's offset.
// Every object lies between the header and the offset table.

struct Bplist {
  const unsigned char* p = nullptr;
  std::uint64_t size = 0;
  unsigned offset_width = 0;
  unsigned ref_width = 0;
  std::uint64_t count = 0;  // objects
  std::uint64_t top = 0;    // reference of the top object
  std::uint64_t table = 0;  // offset of the offset table; objects end here
};

enum : unsigned char {
  kTypeSimple = 0x0,
  kTypeInt = 0x1,
  kTypeReal = 0x2,
  kTypeDate = 0x3,
  kTypeData = 0x4,
  kTypeAscii = 0x5,
  kTypeUtf16 = 0x6,
  kTypeUid = 0x8,
  kTypeArray = 0xA,
  kTypeDict = 0xD,
};

struct Object {
  std::uint64_t offset = 0;  // of its marker
  unsigned char type = 0;
  std::uint64_t start = 0;   // offset of the contents
  std::uint64_t length = 0;  // bytes, characters, UTF-16 units or entries
  std::uint64_t end = 0;     // one past its last byte
};

// A big-endian number of 1 to 8 bytes.  Every reference and offset goes
// through here, so it is one load of 8 bytes whatever the width: every
// number in a binary list lies at least 8 bytes before the end of the data,
// which closes with the 32-byte trailer, and the trailer's own numbers are 8
// bytes wide.
std::uint64_t read_be(const unsigned char* p, unsigned width) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) {
    // Compilers make one instruction of this.
    v = (v & 0x00000000FFFFFFFF) << 32 | (v & 0xFFFFFFFF00000000) >> 32;
    v = (v & 0x0000FFFF0000FFFF) << 16 | (v & 0xFFFF0000FFFF0000) >> 16;
    v = (v & 0x00FF00FF00FF00FF) << 8 | (v & 0xFF00FF00FF00FF00) >> 8;
  }
  return v >> (64 - 8 * width);
}

std::uint64_t bplist_offset(const Bplist& b, std::uint64_t ref) {
  return read_be(b.p + b.table + ref * b.offset_width, b.offset_width);
}

// The trailer and the offset table, checked as CoreFoundation checks them:
// the table fills the space between the objects and the trailer exactly, the
// widths can express every reference and every offset, and every offset in
// the table lies before the table.  Widths above 8 bytes, which no writer
// uses, are refused as well.
bool bplist_open(std::string_view d, Bplist& b) {
  constexpr std::uint64_t kHeader = 8, kTrailer = 32;
  if (d.size() < kHeader + 1 + kTrailer) return false;
  b.p = reinterpret_cast<const unsigned char*>(d.data());
  b.size = d.size();
  const unsigned char* t = b.p + b.size - kTrailer;
  b.offset_width = t[6];
  b.ref_width = t[7];
  b.count = read_be(t + 8, 8);
  b.top = read_be(t + 16, 8);
  b.table = read_be(t + 24, 8);
  if (b.offset_width < 1 || b.offset_width > 8 || b.ref_width < 1 || b.ref_width > 8) return false;
  if (b.count == 0 || b.top >= b.count) return false;
  if (b.table <= kHeader || b.table > b.size - kTrailer) return false;
  const std::uint64_t table_bytes = b.size - kTrailer - b.table;
  if (table_bytes % b.offset_width != 0 || table_bytes / b.offset_width != b.count) return false;
  if (b.ref_width < 8 && (b.count >> (8 * b.ref_width)) != 0) return false;
  if (b.offset_width < 8 && (b.table >> (8 * b.offset_width)) != 0) return false;
  for (std::uint64_t ref = 0; ref < b.count; ++ref) {
    if (bplist_offset(b, ref) >= b.table) return false;
  }
  return true;
}

std::uint64_t bplist_ref(const Bplist& b, std::uint64_t at) { return read_be(b.p + at, b.ref_width); }

bool is_container(const Object& o) { return o.type == kTypeArray || o.type == kTypeDict; }
bool is_string(const Object& o) { return o.type == kTypeAscii || o.type == kTypeUtf16; }

// The object at offset `off`: its marker checked, its extent bounded by the
// object area.  Markers are those that both CoreFoundation and plistlib read: null,
// false and true (not the fill byte), integers of 1, 2, 4, 8 or 16 bytes,
// reals of 4 or 8, dates of 8, data, both kinds of string, UIDs, arrays and
// dictionaries; a length beyond the 4-bit field follows as an integer of 1,
// 2, 4 or 8 bytes.
bool bplist_object_at(const Bplist& b, std::uint64_t off, Object& o) {
  if (off < 8 || off >= b.table) return false;
  const unsigned char marker = b.p[off];
  const unsigned info = marker & 0x0F;
  o.offset = off;
  o.type = marker >> 4;
  o.start = off + 1;
  o.length = 0;
  std::uint64_t unit = 1;  // bytes per unit of length
  switch (o.type) {
    case kTypeSimple:  // null, false, true
      if (info != 0x0 && info != 0x8 && info != 0x9) return false;
      o.end = o.start;
      return true;
    case kTypeInt:
      if (info > 4) return false;
      o.length = std::uint64_t{1} << info;
      break;
    case kTypeReal:
      if (info != 2 && info != 3) return false;
      o.length = std::uint64_t{1} << info;
      break;
    case kTypeDate:
      if (info != 3) return false;
      o.length = 8;
      break;
    case kTypeUid:
      o.length = info + 1;
      break;
    case kTypeData:
    case kTypeAscii:
    case kTypeUtf16:
    case kTypeArray:
    case kTypeDict:
      unit = o.type == kTypeUtf16  ? 2
             : o.type == kTypeArray ? b.ref_width
             : o.type == kTypeDict  ? 2 * std::uint64_t{b.ref_width}
                                    : 1;
      o.length = info;
      if (info == 0xF) {
        if (o.start >= b.table) return false;
        const unsigned char len_marker = b.p[o.start];
        if ((len_marker >> 4) != kTypeInt || (len_marker & 0x0F) > 3) return false;
        const unsigned width = 1u << (len_marker & 0x0F);
        if (width > b.table - o.start - 1) return false;
        o.length = read_be(b.p + o.start + 1, width);
        o.start += 1 + width;
      }
      break;
    default:
      return false;
  }
  // Without a division: the first test keeps the product from overflowing.
  if (o.start > b.table || o.length > b.table || o.length * unit > b.table - o.start) return false;
  o.end = o.start + o.length * unit;
  return true;
}

bool bplist_object(const Bplist& b, std::uint64_t ref, Object& o) {
  return ref < b.count && bplist_object_at(b, bplist_offset(b, ref), o);
}

// What a leaf must hold beyond its extent.
bool bplist_leaf_valid(const Bplist& b, const Object& o) {
  const unsigned char* s = b.p + o.start;
  if (o.type == kTypeAscii) {
    for (std::uint64_t i = 0; i < o.length; ++i) {
      if (s[i] >= 0x80) return false;
    }
  }
  if (o.type == kTypeDate) {
    // Seconds since 2001-01-01T00:00:00Z.  plistlib makes a Python datetime
    // of it, so it must fall within the years 1 to 9999 (to the microsecond,
    // near the ends, plistlib rounds first); NaN is no instant either.
    constexpr double kFirst = -63113904000.0;  // 0001-01-01T00:00:00Z
    constexpr double kEnd = 252423993600.0;    // 10000-01-01T00:00:00Z
    const std::uint64_t bits = read_be(s, 8);
    double seconds;
    static_assert(sizeof seconds == sizeof bits);
    std::memcpy(&seconds, &bits, sizeof seconds);
    if (!(seconds >= kFirst && seconds < kEnd)) return false;
  }
  if (o.type == kTypeUid) {
    // CoreFoundation keeps UIDs in 32 bits.
    for (std::uint64_t i = 0; i + 4 < o.length; ++i) {
      if (s[i] != 0) return false;
    }
  }
  return true;
}

// One bit per byte of the object area.
struct ByteSet {
  std::vector<std::uint64_t> words;

  explicit ByteSet(std::uint64_t size) : words(size / 64 + 1) {}
  bool test(std::uint64_t i) const { return (words[i / 64] >> (i % 64) & 1) != 0; }
  void set(std::uint64_t i) { words[i / 64] |= std::uint64_t{1} << (i % 64); }
  // Sets [from, to) if none of it is set yet.  (On failure part of it may be
  // set; the caller gives up then.)
  bool claim(std::uint64_t from, std::uint64_t to) {
    while (from < to) {
      const std::uint64_t bit = from % 64;
      const std::uint64_t n = std::min<std::uint64_t>(64 - bit, to - from);
      const std::uint64_t mask = (n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1) << bit;
      std::uint64_t& word = words[from / 64];
      if ((word & mask) != 0) return false;
      word |= mask;
      from += n;
    }
    return true;
  }
};

// Every object reachable from the top is read and checked once, depth first
// with an explicit stack.  Objects are told apart by their offsets, not by
// their references: any number of table entries may hold one offset (the
// object is shared), but no object may start inside the bytes of another.
// So the bytes checked add up to at most the size of the file, and a
// reference to an object that is still open, a cycle, meets bytes already
// taken.
bool bplist_valid(const Bplist& b) {
  ByteSet taken(b.table);  // bytes of the objects met so far
  ByteSet done(b.table);   // offsets of the objects checked completely

  // The containers being read, outermost first, each as the offset of its
  // next reference.  Nesting is the cheapest way to make many levels out of
  // few bytes, so a level keeps no more than that: 4 bytes (offsets in the
  // file fit in 32 bits).  A container's own offset is found again through
  // the reference that led to it, the last one its parent followed; where
  // its keys and references end is read again from the container.
  static_assert(kInfoPlistMaxBytes <= UINT32_MAX);
  std::vector<std::uint32_t> path;
  // As deep as it can get (an open container holds its marker and at least
  // one reference), so that it never moves: memory reserved and not used
  // costs nothing, copying it as it grows would.
  path.reserve(b.table / (1 + b.ref_width) + 1);
  const auto offset_at = [&](std::size_t level) {
    return level == 0 ? bplist_offset(b, b.top) : bplist_offset(b, bplist_ref(b, path[level - 1] - b.ref_width));
  };
  // The innermost container: its offset, and where its keys (a
  // dictionary's come first) and its references end.
  std::uint64_t offset = 0;
  std::uint64_t keys_end = 0;
  std::uint64_t refs_end = 0;
  const auto enter = [&](const Object& c) {
    offset = c.offset;
    keys_end = c.type == kTypeDict ? c.start + c.length * b.ref_width : c.start;
    refs_end = c.end;
  };

  std::uint64_t ref = b.top;
  bool is_key = false;
  for (;;) {
    Object o;
    if (!bplist_object(b, ref, o)) return false;
    // Keys are strings in practice; a number as a key is odd but readable
    // (it matches nothing), a container as a key is not.
    if (is_key && is_container(o)) return false;
    if (!done.test(o.offset)) {
      // Its bytes run from its marker on, so a boolean or an empty
      // container takes its place too.
      if (!taken.claim(o.offset, o.end)) return false;
      if (!bplist_leaf_valid(b, o)) return false;
      if (is_container(o) && o.length > 0) {
        path.push_back(static_cast<std::uint32_t>(o.start));
        enter(o);
      } else {
        done.set(o.offset);
      }
    }
    // Next reference to follow, closing finished containers on the way.
    while (!path.empty() && path.back() == refs_end) {
      done.set(offset);
      path.pop_back();
      if (!path.empty()) {
        Object outer;
        if (!bplist_object_at(b, offset_at(path.size() - 1), outer)) return false;  // read before
        enter(outer);
      }
    }
    if (path.empty()) return true;
    is_key = path.back() < keys_end;
    ref = bplist_ref(b, path.back());
    path.back() += b.ref_width;
  }
}

// The UTF-8 form of a string object, or none when it holds a lone surrogate
// or a character that is not an XML character.
bool bplist_decode(const Bplist& b, const Object& o, std::string& out) {
  out.clear();
  const unsigned char* s = b.p + o.start;
  if (o.type == kTypeAscii) {
    for (std::uint64_t i = 0; i < o.length; ++i) {
      if (!plist_value_char(s[i])) return false;
    }
    out.assign(reinterpret_cast<const char*>(s), o.length);
    return true;
  }
  out.reserve(o.length);
  for (std::uint64_t i = 0; i < o.length; ++i) {
    char32_t cp = static_cast<char32_t>(s[2 * i] << 8 | s[2 * i + 1]);
    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 1 >= o.length) return false;
      const char32_t low = static_cast<char32_t>(s[2 * i + 2] << 8 | s[2 * i + 3]);
      if (low < 0xDC00 || low > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    }
    if (!plist_value_char(cp)) return false;
    append_utf8(out, cp);
  }
  return true;
}

// Which of `keys` the key object `o` spells, one bit per key.  A UTF-16
// key is decoded once, and only when some key could be its UTF-8 form.
KeyMask bplist_matching_keys(const Bplist& b, const Object& o, Keys keys, std::string& scratch) {
  if (!is_string(o)) return 0;
  if (o.type == kTypeAscii) {
    return matching_keys(keys, std::string_view(reinterpret_cast<const char*>(b.p + o.start),
                                                static_cast<std::size_t>(o.length)));
  }
  // A UTF-8 key takes at most three bytes per UTF-16 unit, and at least one.
  const bool possible = std::any_of(keys.begin(), keys.end(), [&](std::string_view key) {
    return o.length <= key.size() && key.size() <= 3 * o.length;
  });
  if (!possible || !bplist_decode(b, o, scratch)) return 0;
  return matching_keys(keys, scratch);
}

bool bplist_string_values(std::string_view d, Keys keys, Values values) {
  Bplist b;
  if (!bplist_open(d, b) || !bplist_valid(b)) return false;
  Object dict;
  if (!bplist_object(b, b.top, dict) || dict.type != kTypeDict) return false;

  std::string scratch;
  std::vector<std::optional<std::uint64_t>> entries(keys.size());  // the last entry under each key
  for (std::uint64_t i = 0; i < dict.length; ++i) {
    Object k;
    if (!bplist_object(b, bplist_ref(b, dict.start + i * b.ref_width), k)) return false;
    const KeyMask matches = bplist_matching_keys(b, k, keys, scratch);
    for (std::size_t j = 0; j < keys.size(); ++j) {
      if ((matches >> j & 1) != 0) entries[j] = i;
    }
  }
  for (std::size_t j = 0; j < keys.size(); ++j) {
    if (!entries[j]) continue;
    Object value;
    const std::uint64_t value_at = dict.start + (dict.length + *entries[j]) * b.ref_width;
    if (!bplist_object(b, bplist_ref(b, value_at), value) || !is_string(value)) continue;
    std::string out;
    if (bplist_decode(b, value, out)) values[j] = std::move(out);
  }
  return true;
}

}  // namespace

bool plist_value_char(char32_t cp) { return is_xml_char(cp); }

std::vector<std::optional<std::string>> plist_string_values(std::string_view data, Keys keys) {
  if (keys.size() > kPlistKeysMax) std::abort();  // a caller's bug
  std::vector<std::optional<std::string>> values(keys.size());
  if (data.size() > kInfoPlistMaxBytes) return values;
  const bool sound = data.substr(0, 8) == "bplist00" ? bplist_string_values(data, keys, values)
                                                     : xml_string_values(data, keys, values);
  // Damage anywhere spoils every value.
  if (!sound) std::fill(values.begin(), values.end(), std::nullopt);
  return values;
}

std::optional<std::string> plist_string_value(std::string_view data, std::string_view key) {
  return std::move(plist_string_values(data, std::span(&key, 1))[0]);
}
