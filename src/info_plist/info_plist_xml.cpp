// The reader of XML property lists: the document's bytes, its prolog, tags
// and references, and the walk through the elements that picks the values
// of the top-level dictionary.  The text of leaves other than strings is
// judged in info_plist_xml_leaves.cpp.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "info_plist/info_plist_readers.h"

namespace {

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
    // XML allows "--" only at the end of a comment; CoreFoundation reads
    // on to the first "-->", and so does this reader.
    const std::size_t e = d.find("-->", pos + 4);
    if (e == std::string_view::npos) return Misc::kBad;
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
// encoding and standalone, in that order.  `encoding` receives the name of
// the encoding declared, or stays empty.
bool read_xml_declaration(std::string_view d, std::size_t& pos, std::string_view& encoding) {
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
      if (value->empty()) return false;
      encoding = *value;
    } else if (*value != "yes" && *value != "no") {
      return false;
    }
  }
}

// The encodings a document may be in.  Only UTF-8 is parsed: a document in
// UTF-16 (which a byte-order mark announces) or declared as ASCII or
// ISO-8859-1 is turned into UTF-8 first, as CoreFoundation reads all of
// these; any other declared encoding gives no value rather than being
// misread byte for byte.
enum class Charset { kUtf8, kUtf16, kAscii, kLatin1, kOther };

Charset charset_named(std::string_view name) {
  if (name.empty() || equals_ignore_case(name, "UTF-8")) return Charset::kUtf8;
  for (std::string_view utf16 : {"UTF-16", "UTF-16LE", "UTF-16BE"}) {
    if (equals_ignore_case(name, utf16)) return Charset::kUtf16;
  }
  for (std::string_view ascii : {"US-ASCII", "ASCII"}) {
    if (equals_ignore_case(name, ascii)) return Charset::kAscii;
  }
  for (std::string_view latin1 : {"ISO-8859-1", "ISO_8859-1", "Latin1"}) {
    if (equals_ignore_case(name, latin1)) return Charset::kLatin1;
  }
  return Charset::kOther;
}

// White space and comments, which CoreFoundation lets stand before the
// declaration although XML does not.
bool skip_leading(std::string_view d, std::size_t& pos) {
  for (;;) {
    while (pos < d.size() && is_xml_space(d[pos])) ++pos;
    if (d.substr(pos, 4) != "<!--") return true;
    if (skip_comment_or_pi(d, pos) != Misc::kSkipped) return false;
  }
}

// `d` (after its byte-order mark) in UTF-16 of the given byte order, as
// UTF-8 in `out`; false for an odd length or an unpaired surrogate.
bool utf16_to_utf8(std::string_view d, bool big_endian, std::string& out) {
  if (d.size() % 2 != 0) return false;
  out.reserve(d.size() + d.size() / 2);
  const auto unit = [&](std::size_t i) {
    const auto a = static_cast<unsigned char>(d[i]), b = static_cast<unsigned char>(d[i + 1]);
    return static_cast<char32_t>(big_endian ? a << 8 | b : b << 8 | a);
  };
  for (std::size_t i = 0; i < d.size(); i += 2) {
    char32_t cp = unit(i);
    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 2 >= d.size()) return false;
      const char32_t low = unit(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    append_utf8(out, cp);
  }
  return true;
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
      if (chars.find("]]>") != std::string_view::npos)
        return false;  // reserved to end a CDATA section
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
bool read_leaf(std::string_view d, std::size_t& pos, const Tag& tag, std::string* text,
               std::string& scratch) {
  if (tag.name == "string") return tag.empty || read_text(d, pos, tag.name, Content::kText, text);
  if (tag.name == "true" || tag.name == "false") {
    // Nothing, not even white space, between the tags (CoreFoundation).
    Tag close;
    return tag.empty ||
           (d.substr(pos, 2) == "</" && read_tag(d, pos, close) && close.name == tag.name);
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

}  // namespace

namespace {

// The walk over a document in UTF-8 that was in `source` before.
bool parse_utf8(std::string_view d, Charset source, Keys keys, Values values) {
  std::size_t pos = 0;
  if (source == Charset::kUtf8 && d.substr(0, 3) == "\xEF\xBB\xBF") pos = 3;
  if (!skip_leading(d, pos)) return false;
  // plistlib takes nothing else for an XML property list.
  if (d.substr(pos, 5) != "<?xml" && d.substr(pos, 6) != "<plist") return false;
  std::string_view encoding;
  if (!read_xml_declaration(d, pos, encoding) || !skip_misc(d, pos)) return false;
  // The declaration must name the encoding the document was read in.
  if (charset_named(encoding) != source && !(source == Charset::kUtf16 && encoding.empty()))
    return false;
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

  // CoreFoundation stops reading where the top-level element ends, so the
  // bytes after it are not looked at; everything before must be XML.
  const std::string_view read = d.substr(0, pos);
  if (source == Charset::kAscii &&
      std::any_of(read.begin(), read.end(), [](char c) { return c & 0x80; })) {
    return false;
  }
  return valid_xml_bytes(read);
}

}  // namespace

bool xml_string_values(std::string_view d, Keys keys, Values values) {
  std::string converted;
  if (d.substr(0, 2) == "\xFF\xFE" || d.substr(0, 2) == "\xFE\xFF") {
    if (!utf16_to_utf8(d.substr(2), d[0] == '\xFE', converted)) return false;
    return parse_utf8(converted, Charset::kUtf16, keys, values);
  }
  // The declaration is ASCII in every encoding read here, so it can be read
  // before the document is converted.
  std::size_t pos = d.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  std::string_view encoding;
  if (!skip_leading(d, pos) || !read_xml_declaration(d, pos, encoding)) return false;
  const Charset declared = charset_named(encoding);
  if (declared == Charset::kUtf8) return parse_utf8(d, declared, keys, values);
  // A mark of UTF-8 before a declaration of another encoding.
  if (d.substr(0, 3) == "\xEF\xBB\xBF") return false;
  // ASCII is UTF-8 as it stands; parse_utf8 refuses a byte with its high bit set.
  if (declared == Charset::kAscii) return parse_utf8(d, declared, keys, values);
  if (declared == Charset::kLatin1) {
    converted.reserve(d.size() * 2);
    for (const char c : d) append_utf8(converted, static_cast<unsigned char>(c));
    return parse_utf8(converted, declared, keys, values);
  }
  return false;
}
