// The reader of XML property lists: the document's bytes, its prolog, tags
// and references, and the walk through the elements that picks the values
// of the top-level dictionary.  The text of leaves other than strings is
// judged in info_plist_xml_leaves.cpp.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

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

// The bytes of `w` below 0x20 or above 0x7F: those of printable ASCII, and
// DEL, are the ones whose seven low bits plus 0x60 reach the high bit.
constexpr Word bytes_not_printable(Word w) {
  return (~((w & ~kHighBits) + kLowBits * 0x60) | w) & kHighBits;
}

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
  const Word others = bytes_not_printable(w);
  if (others == 0) return true;
  if ((w & kHighBits) != 0) return false;
  return (others & ~(bytes_equal(w, '\t') | bytes_equal(w, '\n') | bytes_equal(w, '\r'))) == 0;
}

// The length of the character of several bytes at `p` (a byte above 0x7F),
// or 0 where no character of XML is written there in UTF-8: a stray
// continuation byte, a byte UTF-8 never uses, a sequence cut short, an
// overlong form, a surrogate, a code point past U+10FFFF, U+FFFE or U+FFFF.
std::ptrdiff_t utf8_char_length(const char* p, const char* end) {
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
    return 0;
  }
  if (end - p < len) return 0;
  for (std::ptrdiff_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(p[k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return 0;
  return is_xml_char(cp) ? len : 0;
}

// Every byte of the document up to the end of its root element must be
// well-formed UTF-8 made of XML characters, so that every step may copy
// bytes as they are, and no value carries a NUL or a malformed sequence.
// The bytes the syntax spells out (white space, names, delimiters and
// references) are ASCII characters by their rules.  The other stretches,
// between delimiters, are checked where they are read: character data and
// attribute values as they are scanned (read_text, read_attributes), the
// bodies of comments, instructions, document types and CDATA sections by
// this function, which says whether the bytes from `p` to `end` are such
// text.  Each stretch starts just after an ASCII byte and ends just before
// one, and an ASCII byte always starts a character, so the stretches
// checked one by one give the answer of one check of all the bytes.
bool valid_xml_bytes(const char* p, const char* end) {
  for (;;) {
    // The common run of ASCII is checked eight bytes at a time; the word
    // that holds anything else is read on byte by byte.
    while (end - p >= 8 && plain_word(load_word(p))) p += 8;
    while (p < end && kPlainByte[static_cast<unsigned char>(*p)]) ++p;
    // Characters of several bytes, as long as they follow one another.
    while (p < end && (*p & 0x80) != 0) {
      const std::ptrdiff_t len = utf8_char_length(p, end);
      if (len == 0) return false;
      p += len;
    }
    if (p == end) return true;
    if (!kPlainByte[static_cast<unsigned char>(*p)]) return false;  // other control characters
  }
}

// The steps below read the document through a pointer `p` into it, which
// each moves past what it reads, and never past `end`, the end of the
// document.

// The four characters of white space (is_xml_space), by byte: one load per
// byte of the short runs between tags.
constexpr auto kSpace = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = is_xml_space(static_cast<char>(c));
  return t;
}();

// The end of the white space at `p`.
const char* skip_spaces(const char* p, const char* end) {
  while (p < end && kSpace[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

// The end of the name at `p`; `p` itself when no name starts there.
const char* skip_name(const char* p, const char* end) {
  if (p == end || !is_name_start(*p)) return p;
  ++p;
  while (p < end && is_name_char(*p)) ++p;
  return p;
}

// Whether the bytes at `p` start with `s`.
bool starts_with(const char* p, const char* end, std::string_view s) {
  return static_cast<std::size_t>(end - p) >= s.size() && std::memcmp(p, s.data(), s.size()) == 0;
}

// Where `s` first occurs from `p` on, or null when it does not.
const char* find_from(const char* p, const char* end, std::string_view s) {
  const std::size_t at = std::string_view(p, static_cast<std::size_t>(end - p)).find(s);
  return at == std::string_view::npos ? nullptr : p + at;
}

// The comment at `p` (which holds "<!--"), to its first "-->": XML allows
// "--" only at the end of a comment, but CoreFoundation reads on to the
// first "-->", and so does this reader, before the root and inside it.
bool skip_comment(const char*& p, const char* end) {
  const char* const e = find_from(p + 4, end, "-->");
  if (e == nullptr || !valid_xml_bytes(p + 4, e)) return false;
  p = e + 3;
  return true;
}

enum class Misc { kNone, kSkipped, kBad };

// A comment or processing instruction at `p`, which may stand wherever
// white space may inside the root element.  There plistlib's parser holds
// to XML: an instruction needs a target, and "xml" is reserved for the
// declaration.
Misc skip_comment_or_pi(const char*& p, const char* end) {
  if (end - p < 2 || (p[1] != '!' && p[1] != '?')) return Misc::kNone;
  if (starts_with(p, end, "<!--")) return skip_comment(p, end) ? Misc::kSkipped : Misc::kBad;
  if (p[1] == '?') {
    const char* const target = p + 2;
    const char* const t = skip_name(target, end);
    if (t == target) return Misc::kBad;
    if (equals_ignore_case(std::string_view(target, static_cast<std::size_t>(t - target)), "xml"))
      return Misc::kBad;
    if (!starts_with(t, end, "?>") && (t == end || !is_xml_space(*t))) return Misc::kBad;
    const char* const e = find_from(t, end, "?>");
    if (e == nullptr || !valid_xml_bytes(t, e)) return Misc::kBad;
    p = e + 2;
    return Misc::kSkipped;
  }
  return Misc::kNone;
}

// White space, comments and processing instructions.
bool skip_misc(const char*& p, const char* end) {
  for (;;) {
    p = skip_spaces(p, end);
    if (p == end || *p != '<') return true;
    if (end - p >= 2 && p[1] != '!' && p[1] != '?') return true;  // a tag
    const Misc m = skip_comment_or_pi(p, end);
    if (m == Misc::kBad) return false;
    if (m == Misc::kNone) return true;
  }
}

// What stands before the root element, read as CoreFoundation reads it
// (CFPropertyList.c, parseXMLPropertyList): white space, comments,
// processing instructions and document types, in any order and number.
// CoreFoundation does not parse the XML declaration: to it that is one
// more processing instruction.  `p` is left at the '<' of the root.
bool skip_prolog(const char*& p, const char* end) {
  for (;;) {
    p = skip_spaces(p, end);
    if (end - p < 2 || *p != '<') return false;
    const char* e;
    if (p[1] == '?') {
      e = find_from(p + 2, end, "?>");
      if (e == nullptr || !valid_xml_bytes(p + 2, e)) return false;
      p = e + 2;
    } else if (starts_with(p, end, "<!--")) {
      // Releases read "<!---->" differently here: the older ones as an
      // empty comment, as XML does, the later ones from one character
      // further on, so that it runs to the next "-->".  This is the older
      // reading, the same as inside the root.
      if (!skip_comment(p, end)) return false;
    } else if (p[1] == '!') {
      // A document type, up to the first '>', quoted or not.  An internal
      // subset, which could declare entities of its own, is refused.
      if (!starts_with(p + 2, end, "DOCTYPE")) return false;
      e = p + 9;
      while (e < end && *e != '[' && *e != '>') ++e;
      if (e == end || *e == '[' || !valid_xml_bytes(p + 9, e)) return false;
      p = e + 1;
    } else {
      return true;
    }
  }
}

// An entity or character reference at `p` (which holds '&'), appended to
// `out` when it is set.  Only the five predefined entities exist here.  A
// character reference has at most `max_digits` digits.
bool read_reference(const char*& p, const char* end, std::string* out, std::size_t max_digits) {
  if (end - p > 1 && p[1] == '#') {
    const char* j = p + 2;
    unsigned base = 10;
    if (j < end && *j == 'x') {
      base = 16;
      ++j;
    }
    char32_t cp = 0;
    std::size_t digits = 0;
    for (; j < end && *j != ';'; ++j, ++digits) {
      const char c = *j;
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
    if (j == end || digits == 0 || digits > max_digits || !is_xml_char(cp)) return false;
    if (out != nullptr) append_utf8(*out, cp);
    p = j + 1;
    return true;
  }
  // No name of the five is the start of another, so at most one matches.
  const auto entity = [&](std::string_view name, char c) {
    if (!starts_with(p + 1, end, name)) return false;
    if (out != nullptr) out->push_back(c);
    p += 1 + name.size();
    return true;
  };
  switch (end - p > 1 ? p[1] : '\0') {
    case 'l':
      return entity("lt;", '<');
    case 'g':
      return entity("gt;", '>');
    case 'a':
      return entity("amp;", '&') || entity("apos;", '\'');
    case 'q':
      return entity("quot;", '"');
  }
  return false;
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

// The name of each element, in the order of Element.
constexpr std::string_view kElementNames[] = {
    "",        "plist", "dict", "array", "key",  "string",
    "integer", "real",  "date", "data",  "true", "false",
};
static_assert(std::size(kElementNames) == static_cast<std::size_t>(Element::kFalse) + 1);

std::string_view element_name(Element element) {
  return kElementNames[static_cast<std::size_t>(element)];
}

// Whether the name at `p` is `name` (not the start of a longer one); if so,
// `name_end` is set to its end.
bool name_at(const char* p, const char* end, std::string_view name, const char*& name_end) {
  if (!starts_with(p, end, name)) return false;
  const char* const after = p + name.size();
  if (after < end && is_name_char(*after)) return false;
  name_end = after;
  return true;
}

// The element whose name stands at `p`, with `name_end` set to its end, or
// kOther for any other name or none.  A property list uses a dozen names:
// comparing whole the few that the first letter allows is quicker than
// reading the name byte by byte and looking it up after.
Element element_at(const char* p, const char* end, const char*& name_end) {
  const auto named = [&](Element e) { return name_at(p, end, element_name(e), name_end); };
  switch (p < end ? *p : '\0') {
    case 'a':
      if (named(Element::kArray)) return Element::kArray;
      break;
    case 'd':
      for (const Element e : {Element::kDict, Element::kDate, Element::kData}) {
        if (named(e)) return e;
      }
      break;
    case 'f':
      if (named(Element::kFalse)) return Element::kFalse;
      break;
    case 'i':
      if (named(Element::kInteger)) return Element::kInteger;
      break;
    case 'k':
      if (named(Element::kKey)) return Element::kKey;
      break;
    case 'p':
      if (named(Element::kPlist)) return Element::kPlist;
      break;
    case 'r':
      if (named(Element::kReal)) return Element::kReal;
      break;
    case 's':
      if (named(Element::kString)) return Element::kString;
      break;
    case 't':
      if (named(Element::kTrue)) return Element::kTrue;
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

// The rest of a tag at `p`, just after its name: white space, attributes
// and its end, '>' or "/>".  Attributes are checked for form (each named
// once, references valid) and otherwise ignored.
bool read_attributes(const char*& p, const char* end, Tag& tag) {
  const char* names[kMaxAttributes];  // where each attribute's name starts
  std::size_t lengths[kMaxAttributes];
  std::size_t count = 0;
  for (;;) {
    const char* const before = p;
    p = skip_spaces(p, end);
    if (p == end) return false;
    if (*p == '>') {
      ++p;
      return true;
    }
    if (*p == '/') {
      if (tag.end || end - p < 2 || p[1] != '>') return false;
      tag.empty = true;
      p += 2;
      return true;
    }
    if (tag.end || p == before) return false;
    const char* const name_start = p;
    p = skip_name(p, end);
    const std::string_view name(name_start, static_cast<std::size_t>(p - name_start));
    if (name.empty() || count == kMaxAttributes) return false;
    for (std::size_t k = 0; k < count; ++k) {
      if (names[k][0] == name[0] && std::string_view(names[k], lengths[k]) == name) return false;
    }
    names[count] = name.data();
    lengths[count++] = name.size();
    p = skip_spaces(p, end);
    if (p == end || *p != '=') return false;
    p = skip_spaces(p + 1, end);
    // The value, in one pass, its characters checked on the way
    // (valid_xml_bytes).  A reference cannot run past the closing quote: no
    // quote fits in one.
    if (p == end || (*p != '"' && *p != '\'')) return false;
    const char quote = *p++;
    while (p < end && *p != quote) {
      if (*p == '<') return false;
      if (*p == '&') {
        if (!read_reference(p, end, nullptr, SIZE_MAX)) return false;
      } else if ((*p & 0x80) == 0) {
        if (!kPlainByte[static_cast<unsigned char>(*p)]) return false;
        ++p;
      } else {
        const std::ptrdiff_t len = utf8_char_length(p, end);
        if (len == 0) return false;
        p += len;
      }
    }
    if (p == end) return false;
    ++p;
  }
}

// A start or end tag at `p` (which holds '<').  Most tags of a property
// list end right after their name, with '>' or "/>"; the others are read on
// by read_attributes.
bool read_tag(const char*& p, const char* end, Tag& tag) {
  ++p;
  tag = Tag{};
  if (p < end && *p == '/') {
    tag.end = true;
    ++p;
  }
  const char* name_end = p;
  tag.element = element_at(p, end, name_end);
  if (tag.element == Element::kOther) {
    name_end = skip_name(p, end);
    if (name_end == p) return false;
  }
  p = name_end;
  if (p < end && *p == '>') {
    ++p;
    return true;
  }
  if (!tag.end && end - p >= 2 && p[0] == '/' && p[1] == '>') {
    tag.empty = true;
    p += 2;
    return true;
  }
  return read_attributes(p, end, tag);
}

// The end tag of the leaf `element` at `p`: what read_tag reads as an end
// tag of that name, which has no attributes, only white space before its
// '>'.  The name is compared with the one expected, where element_at would
// try each the first letter allows.
bool read_end_tag(const char*& p, const char* end, Element element) {
  if (element == Element::kOther || !starts_with(p, end, "</")) return false;
  const char* name_end = nullptr;
  if (!name_at(p + 2, end, element_name(element), name_end)) return false;
  p = skip_spaces(name_end, end);
  if (p == end || *p != '>') return false;
  ++p;
  return true;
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

// The bytes where a scan of character data stops: '<' and '&', which end a
// run of characters, '>', which may end "]]>", the control characters, of
// which only tab, LF and CR may stand in a document, and the bytes above
// 0x7F, which start characters of several bytes.
constexpr auto kTextStop = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  for (int c = 0x80; c < 0x100; ++c) t[c] = true;
  t['<'] = t['&'] = t['>'] = true;
  return t;
}();

// The first stop of the scan from `p` on, or `end`.
inline const char* find_text_stop(const char* p, const char* end) {
  // Eight bytes at a time, the three tests of bytes_equal and
  // bytes_not_printable sharing their steps.  Each sum below sets the high
  // bit of a byte's seven low bits v unless v is what it looks for:
  // (v ^ c) + 0x7F unless v is c, v + 0x60 unless v is below 0x20, with no
  // carry out of the byte.  A byte is a stop when a sum leaves its high bit
  // clear or its own high bit is set.  '<' (0x3C) and '>' (0x3E) differ in
  // bit 1 alone, so one sum with that bit set finds both.
  for (; end - p >= 8; p += 8) {
    const Word w = load_word(p);
    const Word low = w & ~kHighBits;
    const Word angle = ((low | kLowBits * 0x02) ^ (kLowBits * '>')) + kLowBits * 0x7F;
    const Word ampersand = (low ^ (kLowBits * '&')) + kLowBits * 0x7F;
    const Word printable = low + kLowBits * 0x60;
    const Word stops = (~(angle & ampersand & printable) | w) & kHighBits;
    if (stops != 0) return p + first_marked(stops);
  }
  while (p < end && !kTextStop[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

// The character data of a leaf element, from `p` through its end tag,
// decoded and appended to `out` when it is set.  Another element inside is
// damage.
bool read_text(const char*& p, const char* end, Element element, Content how, std::string* out) {
  for (;;) {
    // A run of characters, up to the next reference or tag, each checked
    // on the way (valid_xml_bytes).  A '>' in it must not end "]]>", which
    // is reserved to end a CDATA section.
    const char* const run = p;
    bool cr = false;
    for (;;) {
      p = find_text_stop(p, end);
      if (p == end) return false;
      const char c = *p;
      if (c == '<' || c == '&') break;
      if (c == '>') {
        if (p - run >= 2 && p[-1] == ']' && p[-2] == ']') return false;
        ++p;
      } else if (is_xml_space(c)) {
        cr |= c == '\r';
        ++p;
      } else if ((c & 0x80) == 0) {
        return false;  // another control character
      } else {
        // CoreFoundation decodes data byte by byte and refuses a byte above
        // 0x7F; plistlib skips it with every other byte outside base64.
        if (how == Content::kEncoded) return false;
        const std::ptrdiff_t len = utf8_char_length(p, end);
        if (len == 0) return false;
        p += len;
      }
    }
    if (p > run && out != nullptr) {
      const std::string_view chars(run, static_cast<std::size_t>(p - run));
      if (cr) {
        append_lines(*out, chars);
      } else {
        out->append(chars);
      }
    }
    if (*p == '&') {
      if (how == Content::kRaw || !read_reference(p, end, out, kTextReferenceDigits)) return false;
      continue;
    }
    // A '<': the end tag, or a CDATA section where the leaf allows one.
    if (end - p >= 2 && p[1] == '/') return read_end_tag(p, end, element);
    if (!starts_with(p, end, "<![CDATA[") || how != Content::kText) return false;
    const char* const e = find_from(p + 9, end, "]]>");
    if (e == nullptr || !valid_xml_bytes(p + 9, e)) return false;
    if (out != nullptr)
      append_lines(*out, std::string_view(p + 9, static_cast<std::size_t>(e - p - 9)));
    p = e + 3;
  }
}

// The text of a key at `p`, just after its start tag, through its end tag,
// as read_text decodes it.  The usual key is one run of printable ASCII up
// to its end tag, which stands for itself, and is given as a view of the
// document; any other is decoded into `scratch`, which `key` then views.
bool read_key(const char*& p, const char* end, std::string& scratch, std::string_view& key) {
  const char* const start = p;
  const char* const stop = find_text_stop(p, end);
  if (stop != end && *stop == '<') {
    p = stop;
    if (read_end_tag(p, end, Element::kKey)) {
      key = std::string_view(start, static_cast<std::size_t>(stop - start));
      return true;
    }
    p = start;
  }
  scratch.clear();
  if (!read_text(p, end, Element::kKey, Content::kText, &scratch)) return false;
  key = scratch;
  return true;
}

// What the innermost open element expects next.
enum Frame : unsigned char {
  kPlistEmpty,  // <plist>, its one value not yet seen
  kPlistFull,   // <plist>, its value seen: only </plist> may follow
  kDictKey,     // <dict>: a <key> or </dict>
  kDictValue,   // <dict>: the value of the key just read
  kArray,       // <array>: values or </array>
};

// A leaf value at `p`, just after its start tag `tag`, read through its
// end and checked; a string's text goes to `text`, when it is set.  False
// for an element that is not a leaf value.
bool read_leaf(const char*& p, const char* end, const Tag& tag, std::string* text,
               std::string& scratch) {
  bool (*valid)(std::string_view) = nullptr;
  Content how = Content::kRaw;
  switch (tag.element) {
    case Element::kString:
      return tag.empty || read_text(p, end, tag.element, Content::kText, text);
    case Element::kTrue:
    case Element::kFalse:
      // Nothing, not even white space, between the tags (CoreFoundation).
      return tag.empty || read_end_tag(p, end, tag.element);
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
  return !tag.empty && read_text(p, end, tag.element, how, &scratch) && valid(scratch);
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

// The open elements, innermost last, and how many there are: at most the
// <plist> and kMaxNesting containers, since the walk refuses a container
// beyond that depth before it opens it.  A fixed table in the walk's frame,
// where a vector would cost an allocation and a check of its capacity at
// every element.
struct OpenElements {
  std::array<Frame, kMaxNesting + 1> frames;
  std::size_t depth = 0;
};

// A value inside the innermost open element is complete.
void value_done(OpenElements& open) {
  if (open.depth == 0) return;
  Frame& f = open.frames[open.depth - 1];
  if (f == kPlistEmpty) f = kPlistFull;
  if (f == kDictValue) f = kDictKey;
}

}  // namespace

bool xml_string_values(std::string_view d, Keys keys, Values values, KeyMask& present) {
  const char* p = d.data();
  const char* const end = p + d.size();
  if (!skip_prolog(p, end)) return false;

  OpenElements open;
  std::size_t containers = 0;  // open <dict> and <array> elements
  std::size_t top_depth = 0;   // open.depth while directly inside the top-level dict
  KeyMask key_matches = 0;     // the keys equal to the one just read in the top-level dict
  std::string key_text;
  std::string scratch;
  bool root_closed = false;

  while (!root_closed) {
    if (open.depth != 0 && !skip_misc(p, end)) return false;
    if (p == end || *p != '<') return false;  // cut short, or stray text
    Tag tag;
    if (!read_tag(p, end, tag)) return false;

    if (tag.end) {
      if (open.depth == 0) return false;
      const Frame closed = open.frames[open.depth - 1];
      if (!closes(closed, tag.element)) return false;
      if (closed != kPlistEmpty && closed != kPlistFull) --containers;
      --open.depth;
      value_done(open);
      root_closed = open.depth == 0;
      continue;
    }

    if (open.depth == 0 && tag.element == Element::kPlist) {
      if (tag.empty) return false;
      open.frames[open.depth++] = kPlistEmpty;
      continue;
    }

    const bool in_top_dict = top_depth != 0 && open.depth == top_depth;
    const Frame parent = open.depth == 0 ? kPlistEmpty : open.frames[open.depth - 1];
    if (parent == kPlistFull) return false;

    if (parent == kDictKey) {
      if (tag.element != Element::kKey) return false;
      if (in_top_dict) {
        std::string_view key;
        if (!tag.empty && !read_key(p, end, key_text, key)) return false;
        key_matches = matching_keys(keys, key);
      } else if (!tag.empty && !read_text(p, end, Element::kKey, Content::kText, nullptr)) {
        return false;
      }
      open.frames[open.depth - 1] = kDictValue;
      continue;
    }

    // A value: the top-level one must be a dictionary.
    if (parent == kPlistEmpty && tag.element != Element::kDict) return false;
    const KeyMask wanted = in_top_dict ? key_matches : 0;
    key_matches = 0;
    present |= wanted;
    // A later entry for a key replaces an earlier one.
    for (KeyMask m = wanted; m != 0; m &= m - 1) values[std::countr_zero(m)].reset();

    if (tag.element == Element::kDict || tag.element == Element::kArray) {
      if (tag.empty) {
        value_done(open);
        root_closed = open.depth == 0;
        continue;
      }
      // CoreFoundation reads the content of an open container only up to
      // this depth; a self-closed one it does not look into.
      if (++containers > kMaxNesting) return false;
      open.frames[open.depth++] = tag.element == Element::kDict ? kDictKey : kArray;
      if (parent == kPlistEmpty) top_depth = open.depth;
      continue;
    }
    // The text is read into the first key wanted and copied to the others.
    const int first = std::countr_zero(wanted);
    std::string* text =
        wanted != 0 && tag.element == Element::kString ? &values[first].emplace() : nullptr;
    if (!read_leaf(p, end, tag, text, scratch)) return false;
    if (text != nullptr) {
      for (KeyMask m = wanted & (wanted - 1); m != 0; m &= m - 1) {
        values[std::countr_zero(m)] = *text;
      }
    }
    value_done(open);
  }

  // CoreFoundation stops reading where the top-level element ends, so the
  // bytes after it are not looked at; those before it have all been checked
  // (valid_xml_bytes).
  return true;
}
