// The reader of XML property lists: the document's bytes, its prolog, tags
// and references, and the walk through the elements that picks the values
// of the top-level dictionary.  The text of leaves other than strings is
// judged in info_plist_xml_leaves.cpp.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// Eight bytes at a time.  A scan loads a word of the document and marks the
// bytes it looks for with a few arithmetic steps on the whole word, where a
// loop would test each byte.  A mask marks a byte by its high bit alone, and
// no step carries or borrows from one byte into the next, so each byte's mark
// depends on that byte only, and the first byte marked is the first match in
// either byte order.
using Word = std::uint64_t;
constexpr Word kLowBits = 0x0101010101010101;
constexpr Word kHighBits = 0x8080808080808080;
static_assert(std::endian::native == std::endian::little ||
              std::endian::native == std::endian::big);

Word load_word(const char* p) {
  Word w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// The bytes of `w` below `limit` (at most 0x80).  Seven low bits plus
// 0x80 - limit reach the high bit exactly when they are at least `limit`,
// and never carry out of the byte; a byte with its own high bit set is not
// below `limit`.
constexpr Word bytes_below(Word w, unsigned limit) {
  return ~(((w & ~kHighBits) + kLowBits * (0x80 - limit)) | w) & kHighBits;
}

constexpr Word bytes_equal(Word w, unsigned char c) { return bytes_below(w ^ (kLowBits * c), 1); }

// Where in its word the first byte that `mask` (not zero) marks stands.
std::size_t first_marked(Word mask) {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<std::size_t>(std::countr_zero(mask)) / 8;
  }
  return static_cast<std::size_t>(std::countl_zero(mask)) / 8;
}

// Bytes that stand for themselves in an XML document: printable ASCII, tab,
// LF and CR.
constexpr auto kPlainByte = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = true;
  t['\t'] = t['\n'] = t['\r'] = true;
  return t;
}();

// A word of plain bytes: no byte above 0x7F, and below 0x20 only tab, LF and
// CR.
bool plain_word(Word w) {
  if ((w & kHighBits) != 0) return false;
  const Word controls = bytes_below(w, 0x20);
  return controls == 0 ||
         (controls & ~(bytes_equal(w, '\t') | bytes_equal(w, '\n') | bytes_equal(w, '\r'))) == 0;
}

// The whole document must be well-formed UTF-8 made of XML characters.
// Checking it once up front lets every later step copy bytes as they are, and
// guarantees that no value carries a NUL or a malformed sequence.
bool valid_xml_bytes(std::string_view d) {
  const char* p = d.data();
  const char* const end = p + d.size();
  for (;;) {
    // The common run of ASCII is checked eight bytes at a time; the word
    // that holds anything else is read on byte by byte.
    while (end - p >= 8 && plain_word(load_word(p))) p += 8;
    while (p < end && kPlainByte[static_cast<unsigned char>(*p)]) ++p;
    // Characters of several bytes, as long as they follow one another.
    while (p < end && (*p & 0x80) != 0) {
      const auto c = static_cast<unsigned char>(*p);
      std::ptrdiff_t len;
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
        return false;  // stray continuation bytes, and bytes UTF-8 never uses
      }
      if (end - p < len) return false;
      for (std::ptrdiff_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(p[k]);
        if ((b & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (b & 0x3F);
      }
      // Overlong forms, surrogates and code points past U+10FFFF.
      if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return false;
      if (!is_xml_char(cp)) return false;
      p += len;
    }
    if (p == end) return true;
    if (!kPlainByte[static_cast<unsigned char>(*p)]) return false;  // other control characters
  }
}

enum class Misc { kNone, kSkipped, kBad };

// A comment or processing instruction at `pos`, which may stand wherever
// white space may inside the root element.  There plistlib's parser holds
// to XML: an instruction needs a target, and "xml" is reserved for the
// declaration.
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

// A name at `i`, which is moved past it; empty when none stands there.
std::string_view read_name(std::string_view d, std::size_t& i) {
  const std::size_t start = i;
  if (i < d.size() && is_name_start(d[i])) {
    while (i < d.size() && is_name_char(d[i])) ++i;
  }
  return d.substr(start, i - start);
}

// What stands before the root element, read as CoreFoundation reads it
// (CFPropertyList.c, parseXMLPropertyList): white space, comments,
// processing instructions and document types, in any order and number.
// CoreFoundation does not parse the XML declaration: to it that is one
// more processing instruction.  `pos` is left at the '<' of the root.
bool skip_prolog(std::string_view d, std::size_t& pos) {
  for (;;) {
    while (pos < d.size() && is_xml_space(d[pos])) ++pos;
    if (pos + 1 >= d.size() || d[pos] != '<') return false;
    std::size_t end;
    if (d[pos + 1] == '?') {
      end = d.find("?>", pos + 2);
      if (end == std::string_view::npos) return false;
      pos = end + 2;
    } else if (d.substr(pos + 1, 3) == "!--") {
      // Releases read "<!---->" differently here: the older ones as an
      // empty comment, as XML does, the later ones from one character
      // further on, so that it runs to the next "-->".  This is the older
      // reading, the same as inside the root.
      end = d.find("-->", pos + 4);
      if (end == std::string_view::npos) return false;
      pos = end + 3;
    } else if (d[pos + 1] == '!') {
      // A document type, up to the first '>', quoted or not.  An internal
      // subset, which could declare entities of its own, is refused.
      if (d.substr(pos + 2, 7) != "DOCTYPE") return false;
      end = d.find_first_of("[>", pos + 9);
      if (end == std::string_view::npos || d[end] == '[') return false;
      pos = end + 1;
    } else {
      return true;
    }
  }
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

// The elements of a property list.  A tag's name is looked up once, where
// it is read, so that the walk tells elements apart by a small number rather
// than by comparing names again.
enum class Element : unsigned char {
  kOther,  // a name that is none of these
  kPlist,
  kDict,
  kArray,
  kKey,
  kString,
  kInteger,
  kReal,
  kDate,
  kData,
  kTrue,
  kFalse,
};

Element element_named(std::string_view name) {
  switch (name.size()) {
    case 3:
      if (name == "key") return Element::kKey;
      break;
    case 4:
      if (name == "dict") return Element::kDict;
      if (name == "true") return Element::kTrue;
      if (name == "real") return Element::kReal;
      if (name == "date") return Element::kDate;
      if (name == "data") return Element::kData;
      break;
    case 5:
      if (name == "array") return Element::kArray;
      if (name == "plist") return Element::kPlist;
      if (name == "false") return Element::kFalse;
      break;
    case 6:
      if (name == "string") return Element::kString;
      break;
    case 7:
      if (name == "integer") return Element::kInteger;
      break;
  }
  return Element::kOther;
}

struct Tag {
  Element element = Element::kOther;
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
  tag.element = element_named(d.substr(name_start, i - name_start));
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
  kEncoded,  // references, and only ASCII (CoreFoundation): data
  kRaw,      // neither: integer, date
};

// The first '<', '&' or '>' in `d` at or after `i`, or the end of `d`: where
// a run of character data ends, or may end "]]>".
std::size_t find_text_stop(std::string_view d, std::size_t i) {
  // Eight bytes at a time.  '<' (0x3C) and '>' (0x3E) differ in bit 1
  // alone, so one comparison with that bit set finds both.
  for (; d.size() - i >= 8; i += 8) {
    const Word w = load_word(d.data() + i);
    const Word stops = bytes_equal(w | kLowBits * 0x02, '>') | bytes_equal(w, '&');
    if (stops != 0) return i + first_marked(stops);
  }
  while (i < d.size() && d[i] != '<' && d[i] != '&' && d[i] != '>') ++i;
  return i;
}

// The character data of a leaf element, from `pos` through its end tag,
// decoded and appended to `out` when it is set.  Another element inside is
// damage.
bool read_text(std::string_view d, std::size_t& pos, Element element, Content how,
               std::string* out) {
  const std::size_t n = d.size();
  std::size_t i = pos;
  for (;;) {
    // A run of characters, up to the next reference or tag.  A '>' in it
    // must not end "]]>", which is reserved to end a CDATA section.
    const std::size_t run = i;
    for (;;) {
      i = find_text_stop(d, i);
      if (i >= n) return false;
      if (d[i] != '>') break;
      if (i - run >= 2 && d[i - 1] == ']' && d[i - 2] == ']') return false;
      ++i;
    }
    if (i > run) {
      const std::string_view chars = d.substr(run, i - run);
      // CoreFoundation decodes data byte by byte and refuses a byte above
      // 0x7F; plistlib skips it with every other byte outside base64.
      if (how == Content::kEncoded &&
          std::any_of(chars.begin(), chars.end(), [](char c) { return (c & 0x80) != 0; }))
        return false;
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
    if (d.substr(i, 2) != "</" || !read_tag(d, i, tag) || tag.element != element) return false;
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
  bool (*valid)(std::string_view) = nullptr;
  Content how = Content::kRaw;
  switch (tag.element) {
    case Element::kString:
      return tag.empty || read_text(d, pos, tag.element, Content::kText, text);
    case Element::kTrue:
    case Element::kFalse: {
      // Nothing, not even white space, between the tags (CoreFoundation).
      Tag close;
      return tag.empty ||
             (d.substr(pos, 2) == "</" && read_tag(d, pos, close) && close.element == tag.element);
    }
    case Element::kInteger:
      valid = valid_integer;
      break;
    case Element::kReal:
      valid = valid_real;
      how = Content::kText;
      break;
    case Element::kDate:
      valid = valid_date;
      break;
    case Element::kData:
      valid = valid_base64;
      how = Content::kEncoded;
      break;
    default:
      return false;
  }
  // None of these may be self-closed: CoreFoundation refuses an empty
  // <data/> and <date/>, and the others would be empty text.
  scratch.clear();
  return !tag.empty && read_text(d, pos, tag.element, how, &scratch) && valid(scratch);
}

// Whether an end tag of `element` closes the innermost open element; none
// does while a key still waits for its value.
bool closes(Frame f, Element element) {
  switch (f) {
    case kPlistEmpty:
    case kPlistFull:
      return element == Element::kPlist;
    case kDictKey:
      return element == Element::kDict;
    case kArray:
      return element == Element::kArray;
    case kDictValue:
      break;
  }
  return false;
}

// A value inside the innermost open element is complete.
void value_done(std::vector<Frame>& stack) {
  if (stack.empty()) return;
  Frame& f = stack.back();
  if (f == kPlistEmpty) f = kPlistFull;
  if (f == kDictValue) f = kDictKey;
}

}  // namespace

bool xml_string_values(std::string_view d, Keys keys, Values values) {
  std::size_t pos = 0;
  if (!skip_prolog(d, pos)) return false;

  std::vector<Frame> stack;
  std::size_t containers = 0;  // open <dict> and <array> elements
  std::size_t top_depth = 0;   // stack depth while directly inside the top-level dict
  KeyMask key_matches = 0;     // the keys equal to the one just read in the top-level dict
  std::string key_text;
  std::string scratch;
  bool root_closed = false;

  while (!root_closed) {
    if (!stack.empty() && !skip_misc(d, pos)) return false;
    if (pos >= d.size() || d[pos] != '<') return false;  // cut short, or stray text
    Tag tag;
    if (!read_tag(d, pos, tag)) return false;

    if (tag.end) {
      if (stack.empty() || !closes(stack.back(), tag.element)) return false;
      if (stack.back() != kPlistEmpty && stack.back() != kPlistFull) --containers;
      stack.pop_back();
      value_done(stack);
      root_closed = stack.empty();
      continue;
    }

    if (stack.empty() && tag.element == Element::kPlist) {
      if (tag.empty) return false;
      stack.push_back(kPlistEmpty);
      continue;
    }

    const bool in_top_dict = top_depth != 0 && stack.size() == top_depth;
    const Frame parent = stack.empty() ? kPlistEmpty : stack.back();
    if (parent == kPlistFull) return false;

    if (parent == kDictKey) {
      if (tag.element != Element::kKey) return false;
      if (in_top_dict) {
        key_text.clear();
        if (!tag.empty && !read_text(d, pos, Element::kKey, Content::kText, &key_text))
          return false;
        key_matches = matching_keys(keys, key_text);
      } else if (!tag.empty && !read_text(d, pos, Element::kKey, Content::kText, nullptr)) {
        return false;
      }
      stack.back() = kDictValue;
      continue;
    }

    // A value: the top-level one must be a dictionary.
    if (parent == kPlistEmpty && tag.element != Element::kDict) return false;
    const KeyMask wanted = in_top_dict ? key_matches : 0;
    key_matches = 0;
    // A later entry for a key replaces an earlier one.
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if ((wanted >> i & 1) != 0) values[i].reset();
    }

    if (tag.element == Element::kDict || tag.element == Element::kArray) {
      if (tag.empty) {
        value_done(stack);
        root_closed = stack.empty();
        continue;
      }
      // CoreFoundation reads the content of an open container only up to
      // this depth; a self-closed one it does not look into.
      if (++containers > kMaxNesting) return false;
      stack.push_back(tag.element == Element::kDict ? kDictKey : kArray);
      if (parent == kPlistEmpty) top_depth = stack.size();
      continue;
    }
    // The text is read into the first key wanted and copied to the others.
    const std::size_t first = static_cast<std::size_t>(std::countr_zero(wanted));
    std::string* text =
        wanted != 0 && tag.element == Element::kString ? &values[first].emplace() : nullptr;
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
  return valid_xml_bytes(d.substr(0, pos));
}
