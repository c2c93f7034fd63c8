// The reader of old-style text property lists, the form before XML, which
// CoreFoundation tries when a document is neither binary nor XML
// (CFOldStylePList.c): { Key = value; } where a value is a string, quoted
// or bare, an array ( a, b ), a dictionary, or data < 0fab >; and the
// strings-file form, a dictionary's entries without the braces.  It reads
// the document as CoreFoundation does, UTF-16 unit by unit, with the same
// leniencies, but with a stack of its own instead of recursion.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "info_plist/info_plist_readers.h"

namespace {

using Units = std::u16string_view;

bool is_space(char16_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == ' ' || c == 0x2028 || c == 0x2029;
}

bool is_line_end(char16_t c) { return c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029; }

// A character of a string without quotes.
bool is_bare(char16_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$' || c == '/' || c == ':' || c == '.' || c == '-';
}

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Moves `i` past white space and comments: "//" to the end of the line,
// "/*" to "*/" or, unclosed, to the end of the text.  True when a character
// stands at `i` then.
bool skip_space(Units s, std::size_t& i) {
  while (i < s.size()) {
    if (is_space(s[i])) {
      ++i;
    } else if (s[i] != '/' || i + 1 == s.size() || (s[i + 1] != '/' && s[i + 1] != '*')) {
      return true;  // a '/' that starts no comment starts a bare string
    } else if (s[i + 1] == '/') {
      for (i += 2; i < s.size() && !is_line_end(s[i]);) ++i;
    } else {
      for (i += 2; i < s.size(); ++i) {
        if (s[i] == '*' && i + 1 < s.size() && s[i + 1] == '/') {
          i += 2;
          break;
        }
      }
    }
  }
  return false;
}

// The unit a backslash at `i` - 1 stands for; `i` moves past what it reads.
char16_t escaped(Units s, std::size_t& i) {
  const char16_t c = s[i++];
  if (c >= '0' && c <= '7') {
    // Up to three octal digits, a byte of the NeXTSTEP encoding: ASCII
    // below 0x80.  This reader has no table of the rest; U+FFFF stands for
    // them, which no value may hold and no key wanted does.
    unsigned byte = c - '0';
    for (int k = 0; k < 2 && i < s.size() && s[i] >= '0' && s[i] <= '7'; ++k) {
      byte = (byte << 3) + (s[i++] - '0');
    }
    byte &= 0xFF;
    return static_cast<char16_t>(byte < 0x80 ? byte : 0xFFFF);
  }
  if (c == 'U') {
    // Up to four hexadecimal digits, any one of which may be missing: a
    // character that is none ends nothing, but counts.
    unsigned unit = 0;
    for (int k = 0; k < 4 && i < s.size(); ++k) {
      const int digit = s[i] < 0x80 ? hex_value(static_cast<unsigned char>(s[i])) : -1;
      if (digit >= 0) {
        unit = unit << 4 | static_cast<unsigned>(digit);
        ++i;
      }
    }
    return static_cast<char16_t>(unit);
  }
  switch (c) {
    case 'a':
      return 0x07;
    case 'b':
      return 0x08;
    case 'f':
      return 0x0C;
    case 'n':
      return 0x0A;
    case 'r':
      return 0x0D;
    case 't':
      return 0x09;
    case 'v':
      return 0x0B;
  }
  return c;  // a quote, a backslash, a line feed, any other character
}

// A quoted string, from just after its opening `quote` at `i`, into `out`.
// On failure `i` is where CoreFoundation leaves it: at the end after a
// backslash there, else just after the opening quote, where an enclosing
// array looks on for its ')'.
bool read_quoted(Units s, std::size_t& i, char16_t quote, std::u16string& out) {
  const std::size_t start = i;
  out.clear();
  while (i < s.size() && s[i] != quote) {
    if (s[i] != '\\') {
      out.push_back(s[i++]);
    } else if (++i == s.size()) {
      return false;
    } else {
      out.push_back(escaped(s, i));
    }
  }
  if (i == s.size()) {
    i = start;
    return false;
  }
  ++i;
  return true;
}

// Data, from just after its '<' at `i` through its '>': pairs of hex
// digits, with white space between them.  CoreFoundation judges a digit by
// the low byte of its unit.  On failure `i` is at the character refused.
bool read_data(Units s, std::size_t& i) {
  const auto digit = [&](std::size_t k) {
    return hex_value(static_cast<unsigned char>(s[k])) >= 0;
  };
  while (i < s.size() && s[i] != '>') {
    if (digit(i)) {
      if (++i == s.size() || !digit(i)) return false;
      ++i;
    } else if (s[i] == ' ' || s[i] == '\n' || s[i] == '\t' || s[i] == '\r' || s[i] == 0x2028 ||
               s[i] == 0x2029) {
      ++i;
    } else {
      return false;
    }
  }
  if (i == s.size()) return false;
  ++i;
  return true;
}

// `units` as UTF-8 in `out`; false when a surrogate is unpaired or a
// character is one no value may hold.
bool to_utf8(std::u16string_view units, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t cp = units[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++i] - 0xDC00);
    }
    if (!plist_value_char(cp)) return false;
    append_utf8(out, cp);
  }
  return true;
}

// What an object turned out to be, or that a container was opened.
enum class Got { kString, kOther, kNone, kFail, kOpened };

struct Frame {
  bool array = false;   // else a dictionary
  bool braces = false;  // a dictionary in braces, not the entries of a strings file
  std::uint32_t depth = 0;
};

struct Parse {
  Units s;
  std::size_t i = 0;
  std::vector<Frame> stack;
  std::u16string text;  // the string read last
};

// An object at `p.i`, `depth` containers deep: a leaf is read whole, a
// container is opened.  Without `require`, finding no object is no damage.
Got begin_object(Parse& p, std::uint32_t depth, bool require) {
  if (depth > kMaxNesting) return Got::kFail;
  if (!skip_space(p.s, p.i)) return require ? Got::kFail : Got::kNone;
  const char16_t c = p.s[p.i];
  if (c == '{' || c == '(') {
    ++p.i;
    p.stack.push_back({c == '(', true, depth});
    return Got::kOpened;
  }
  if (c == '<') return read_data(p.s, ++p.i) ? Got::kOther : Got::kFail;
  if (c == '"' || c == '\'') return read_quoted(p.s, ++p.i, c, p.text) ? Got::kString : Got::kFail;
  if (!is_bare(c)) return require ? Got::kFail : Got::kNone;
  p.text.clear();
  while (p.i < p.s.size() && is_bare(p.s[p.i])) p.text.push_back(p.s[p.i++]);
  return Got::kString;
}

// The innermost frame is done, well or not: it closes, and what it was
// goes to the frame around it.
Got close_frame(Parse& p, bool ok) {
  p.stack.pop_back();
  return ok ? Got::kOther : Got::kFail;
}

// Whether `bracket` comes next, which is then passed.  Otherwise `p.i`
// stays at what stands there instead, where an enclosing array looks on.
bool closes(Parse& p, char16_t bracket) {
  if (!skip_space(p.s, p.i) || p.s[p.i] != bracket) return false;
  ++p.i;
  return true;
}

// The key of the next entry of the dictionary in the innermost frame, or its
// end: a string, quoted or bare.  A key that is not there, or a quoted one
// never closed, ends the entries without damage; only what stands then
// decides.
Got next_key(Parse& p) {
  const Frame f = p.stack.back();
  bool key = false;
  if (skip_space(p.s, p.i)) {
    const char16_t c = p.s[p.i];
    if (c == '"' || c == '\'') {
      key = read_quoted(p.s, ++p.i, c, p.text);
    } else if (is_bare(c)) {
      p.text.clear();
      while (p.i < p.s.size() && is_bare(p.s[p.i])) p.text.push_back(p.s[p.i++]);
      key = true;
    }
  }
  if (key) return Got::kString;
  if (!f.braces) return close_frame(p, true);  // a strings file ends where its entries end
  return close_frame(p, closes(p, '}'));
}

// The values of the top-level dictionary, which is the outermost frame.
struct Top {
  Keys keys;
  Values values;
  KeyMask present = 0;
  KeyMask entry = 0;  // the keys the entry being read is under
  std::string scratch;
};

void set_value(Top& top, Got got, const std::u16string& text) {
  top.present |= top.entry;
  for (std::size_t k = 0; k < top.keys.size(); ++k) {
    if ((top.entry >> k & 1) == 0) continue;
    top.values[k].reset();  // a later entry replaces an earlier one
    if (got == Got::kString && to_utf8(text, top.scratch)) top.values[k] = top.scratch;
  }
  top.entry = 0;
}

// Runs the parse from the outcome `got` of the outermost object begun (or
// from the entries of a strings file, opened as its frame) to the end of
// that object; true when it is sound.
bool run(Parse& p, Got got, Top& top) {
  for (;;) {
    if (p.stack.empty()) return got != Got::kFail;
    const Frame f = p.stack.back();
    if (got == Got::kOpened) {
      // A container was opened: its first element, or its first key.
      got = f.array ? begin_object(p, f.depth + 1, false) : Got::kNone;
      if (f.array) continue;
    } else if (f.array) {
      // After an element: a ',' and the next one, or the ')'.  An element
      // that failed or was not there also leads to the ')', where
      // CoreFoundation looks on from wherever the element left off.
      if (got == Got::kString || got == Got::kOther) {
        if (!skip_space(p.s, p.i)) {
          got = close_frame(p, false);
          continue;
        }
        if (p.s[p.i] == ',') {
          ++p.i;
          got = begin_object(p, f.depth + 1, false);
          continue;
        }
      }
      got = close_frame(p, closes(p, ')'));
      continue;
    } else {
      // After the value of an entry: a ';'.
      if (got == Got::kFail) {
        got = close_frame(p, false);
        continue;
      }
      if (p.stack.size() == 1) set_value(top, got, p.text);
      if (!skip_space(p.s, p.i) || p.s[p.i] != ';') {
        got = close_frame(p, false);
        continue;
      }
      ++p.i;
    }
    // A dictionary: the next entry's key, then "= value", or ";" alone,
    // which makes the key its own value.
    got = next_key(p);
    if (got != Got::kString) continue;
    if (p.stack.size() == 1) {
      top.entry = to_utf8(p.text, top.scratch) ? matching_keys(top.keys, top.scratch) : 0;
    }
    if (!skip_space(p.s, p.i)) {
      got = close_frame(p, false);
    } else if (p.s[p.i] == '=') {
      ++p.i;
      got = begin_object(p, f.depth + 1, true);
    } else if (p.s[p.i] != ';') {
      got = close_frame(p, false);
    }
    // else the key, a string still in p.text, is the value
  }
}

}  // namespace

namespace {

bool read_old_style(Parse& p, Top& top) {
  // Nothing but white space and comments is an empty dictionary.
  if (!skip_space(p.s, p.i)) return true;
  const Got got = begin_object(p, 0, true);
  if (got == Got::kString) {
    // A string and more: the entries of a strings file, read again from
    // the start.  A lone string is the whole document.
    if (!skip_space(p.s, p.i)) return true;
    p.i = 0;
    p.stack.push_back({false, false, 0});
    return run(p, Got::kOpened, top);
  }
  if (!run(p, got, top)) return false;
  // Anything after the object is damage.
  return !skip_space(p.s, p.i);
}

}  // namespace

bool old_style_string_values(std::u16string_view text, Keys keys, Values values, KeyMask& present) {
  Parse p;
  p.s = text;
  Top top;
  top.keys = keys;
  top.values = values;
  const bool sound = read_old_style(p, top);
  present |= top.present;
  return sound;
}
