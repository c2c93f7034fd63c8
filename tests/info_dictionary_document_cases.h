// The level of the document, as CoreFoundation reads it: the encodings,
// what may stand before the root element, the forms tried, the limit of
// nesting, duplicated keys and the forms of integers.  Each row is a small
// document and the CFBundleIdentifier a reader must give for it; the rules
// and their sources are listed in docs/info-plist.md.  Both readers' tests
// run the table: the portable reader's (info_plist_test.cpp) and the one of
// both readers side by side (corefoundation_fake/info_dictionary_readers_test.cpp).
// Self-contained, since the second is built apart from the test support.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct DocumentCase {
  const char* what;
  std::string document;
  std::optional<std::string> identifier;
};

namespace document_cases {

inline const std::string kHead = "<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>";
inline const std::string kTail = "</dict></plist>\n";

// An XML property list after `prolog` whose identifier is `id` (UTF-8,
// ISO-8859-1 or whatever the caller encodes afterwards), with `rest` after
// it in the dictionary.
inline std::string xml(const std::string& prolog, const std::string& id,
                       const std::string& rest = "") {
  return prolog + kHead + "<string>" + id + "</string>" + rest + kTail;
}

inline const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// `text` (UTF-8 of characters below U+10000, or written with \x escapes
// below 0x80 only) re-encoded in UTF-16 or UTF-32; `mark` adds the
// byte-order mark.
inline std::u32string code_points(const std::string& utf8) {
  std::u32string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    const std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? c : c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) cp = cp << 6 | (utf8[i + k] & 0x3F);
    out += cp;
    i += len;
  }
  return out;
}
inline std::string encode(const std::u32string& text, unsigned width, bool big_endian) {
  std::string out;
  for (char32_t cp : text) {
    std::u32string units;
    if (width == 2 && cp >= 0x10000) {
      units = {0xD800 + ((cp - 0x10000) >> 10), 0xDC00 + ((cp - 0x10000) & 0x3FF)};
    } else {
      units = {cp};
    }
    for (char32_t u : units) {
      for (unsigned k = 0; k < width; ++k) {
        const unsigned shift = 8 * (big_endian ? width - 1 - k : k);
        out += static_cast<char>(u >> shift & 0xFF);
      }
    }
  }
  return out;
}
inline std::string utf16(const std::string& utf8, bool big_endian, bool mark = true) {
  return encode((mark ? U"\uFEFF" : U"") + code_points(utf8), 2, big_endian);
}
inline std::string utf32(const std::string& utf8, bool big_endian) {
  return encode(U"\uFEFF" + code_points(utf8), 4, big_endian);
}

// A binary property list of `objects`, each already written, the first the
// top one; references of two bytes, offsets of four.
inline std::string be(std::uint64_t v, unsigned width) {
  std::string out;
  for (unsigned k = width; k-- > 0;) out += static_cast<char>(v >> (8 * k) & 0xFF);
  return out;
}
inline std::string bplist(const std::vector<std::string>& objects,
                          const std::string& header = "bplist00") {
  std::string out = header;
  std::vector<std::uint64_t> offsets;
  for (const std::string& object : objects) {
    offsets.push_back(out.size());
    out += object;
  }
  const std::uint64_t table = out.size();
  for (std::uint64_t offset : offsets) out += be(offset, 4);
  out += std::string(6, '\0') + '\x04' + '\x02';
  return out + be(objects.size(), 8) + be(0, 8) + be(table, 8);
}
inline std::string ascii(const std::string& s) {  // shorter than 256
  if (s.size() < 15) return static_cast<char>(0x50 | s.size()) + s;
  return "\x5F\x10" + std::string(1, static_cast<char>(s.size())) + s;
}
// An array (kind 0xA) of `refs`, or a dictionary (0xD) of its keys' refs
// then its values'; fewer than 15 entries.
inline std::string container(unsigned kind, const std::vector<std::uint64_t>& refs) {
  const std::size_t entries = kind == 0xD ? refs.size() / 2 : refs.size();
  std::string out(1, static_cast<char>(kind << 4 | entries));
  for (std::uint64_t ref : refs) out += be(ref, 2);
  return out;
}
// {CFBundleIdentifier: "com.example.app", Deep: `depth` arrays, the
// innermost holding "x"}.
inline std::string nested_bplist(unsigned depth) {
  std::vector<std::string> objects = {container(0xD, {1, 3, 2, 4}), ascii("CFBundleIdentifier"),
                                      ascii("com.example.app"), ascii("Deep")};
  for (unsigned i = 0; i < depth; ++i) {
    objects.push_back(container(0xA, {i + 1 < depth ? 5u + i : 4u + depth}));
  }
  objects.push_back(ascii("x"));
  return bplist(objects);
}

inline std::string repeat(const std::string& s, unsigned n) {
  std::string out;
  for (unsigned i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace document_cases

inline std::vector<DocumentCase> info_dictionary_document_cases() {
  using namespace document_cases;
  const std::string id = "com.example.app";
  const std::string cafe = "com.example.caf\xC3\xA9";  // UTF-8
  const std::string latin1 = "com.example.caf\xE9";
  const std::string declared_latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";
  return {
      // Encodings: a byte-order mark decides, over any declaration.
      {"UTF-8 after its byte-order mark", "\xEF\xBB\xBF" + xml("", cafe), cafe},
      {"UTF-16, little-endian",
       utf16(xml("<?xml version=\"1.0\" encoding=\"UTF-16\"?>", cafe), false), cafe},
      {"UTF-16, big-endian, no declaration", utf16(xml("", cafe), true), cafe},
      {"UTF-16 declaring UTF-8", utf16(xml(kDeclaration, cafe), false), cafe},
      {"UTF-32, little-endian", utf32(xml(kDeclaration, cafe), false), cafe},
      {"UTF-32, big-endian", utf32(xml("", cafe), true), cafe},
      {"UTF-32 holding a value past U+10FFFF after the root element",
       utf32(xml("", id), true) + std::string("\x00\x11\x00\x00", 4), std::nullopt},
      {"UTF-16 of odd length: the last byte is dropped", utf16(xml("", id), false) + "x", id},
      {"UTF-16 with an unpaired surrogate after the root element: where the text ends",
       utf16(xml("", id), false) + std::string("\x00\xD8", 2), id},
      {"UTF-16 with an unpaired surrogate in the identifier",
       utf16(kHead + "<string>a", false) + std::string("\x00\xD8", 2) +
           utf16("</string>" + kTail, false, false),
       std::nullopt},
      {"UTF-16 without a mark: the first two bytes are dropped", utf16(xml("", id), true, false),
       std::nullopt},
      {"UTF-16 without a mark, a line feed first", utf16("\n" + xml("", id), true, false), id},
      {"UTF-8 mark before a declaration of ISO-8859-1", "\xEF\xBB\xBF" + xml(declared_latin1, cafe),
       cafe},
      {"ISO-8859-1 declared", xml(declared_latin1, latin1), cafe},
      {"US-ASCII declared, a byte above 0x7F read as ISO-8859-1",
       xml("<?xml version=\"1.0\" encoding=\"US-ASCII\"?>", latin1), cafe},
      {"a declaration after white space has no say", " " + xml(declared_latin1, latin1),
       std::nullopt},
      {"a declaration with spaces around = has no say",
       xml("<?xml version=\"1.0\" encoding = \"ISO-8859-1\"?>", latin1), std::nullopt},
      {"the first encoding= counts, even inside another name",
       xml("<?xml version=\"1.0\" myencoding=\"ISO-8859-1\"?>", latin1), cafe},
      {"UTF-16 declared without a mark", xml("<?xml version=\"1.0\" encoding=\"UTF-16\"?>", id),
       std::nullopt},
      {"an encoding this reader does not convert",
       xml("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>", id), std::nullopt},
      // Before the root element.
      {"instructions, comments and document types in any order",
       "<!-- a -->\n<?pi?><!DOCTYPE plist>\n<?xml version='1.0'?><!DOCTYPE><!-- b -->" +
           xml("", id),
       id},
      {"no declaration, no document type, a <dict> for root",
       "<dict><key>CFBundleIdentifier</key><string>com.example.app</string></dict>", id},
      {"a document type with an internal subset", xml("<!DOCTYPE plist [<!ENTITY e \"x\">]>", id),
       std::nullopt},
      {"a document type ends at its first '>', quoted or not",
       xml("<!DOCTYPE plist SYSTEM \"a>b\">", id), std::nullopt},
      {"an empty comment: either reading, this one the older", "<!---->" + xml("", id), id},
      {"bytes after the root element", xml(kDeclaration, id) + "\x01junk<", id},
      // The forms tried: binary, XML, old-style text.
      {"binary, version 01",
       bplist({container(0xD, {1, 2}), ascii("CFBundleIdentifier"), ascii(id)}, "bplist01"), id},
      {"binary, version 0Z",
       bplist({container(0xD, {1, 2}), ascii("CFBundleIdentifier"), ascii(id)}, "bplist0Z"), id},
      {"old-style text",
       "{\n  CFBundleIdentifier = com.example.app;\n  Other = (1, \"two\", <0f>);\n}\n", id},
      {"old-style strings file",
       "// comment\nCFBundleIdentifier = \"com.example.app\";\nOther = x;\n", id},
      {"old-style text, a value quoted, escaped and commented",
       "/* before */ { \"CFBundleIdentifier\" /* between */ = \"com.example.caf\\U00e9\"; }", cafe},
      {"old-style text without its last ';'", "{ CFBundleIdentifier = com.example.app }",
       std::nullopt},
      {"old-style text, junk after the dictionary", "{ CFBundleIdentifier = com.example.app; } x",
       std::nullopt},
      // Nesting: 512 containers, the top-level one counted, and no deeper.
      {"XML, 512 containers",
       xml("", id,
           "<key>Deep</key>" + repeat("<array>", 511) + "<string>x</string>" +
               repeat("</array>", 511)),
       id},
      {"XML, 513 containers",
       xml("", id,
           "<key>Deep</key>" + repeat("<array>", 512) + "<string>x</string>" +
               repeat("</array>", 512)),
       std::nullopt},
      {"XML, 512 containers and a self-closed one",
       xml("", id,
           "<key>Deep</key>" + repeat("<array>", 511) + "<array/>" + repeat("</array>", 511)),
       id},
      {"binary, 512 containers", nested_bplist(511), id},
      {"binary, 513 containers", nested_bplist(512), std::nullopt},
      {"old-style text, 512 containers",
       "{ CFBundleIdentifier = com.example.app; Deep = " + repeat("(", 511) + "x" +
           repeat(")", 511) + "; }",
       id},
      {"old-style text, 513 containers",
       "{ CFBundleIdentifier = com.example.app; Deep = " + repeat("(", 512) + "x" +
           repeat(")", 512) + "; }",
       std::nullopt},
      // Duplicated keys.
      {"XML, the key twice: the last counts",
       xml("", "com.example.first",
           "<key>CFBundleIdentifier</key><string>com.example.last</string>"),
       "com.example.last"},
      {"binary, the key twice: the first counts",
       bplist({container(0xD, {1, 1, 2, 3}), ascii("CFBundleIdentifier"), ascii("com.example.a"),
               ascii("com.example.b")}),
       "com.example.a"},
      {"old-style text, the key twice: the last counts",
       "{ CFBundleIdentifier = com.example.a; CFBundleIdentifier = com.example.b; }",
       "com.example.b"},
      // Integers matter only for the document to parse.
      {"an integer with spaces, a sign and hexadecimal digits",
       xml("", id, "<key>N</key><integer> - 0x1F</integer>"), id},
      {"an integer with a space after it", xml("", id, "<key>N</key><integer>12 </integer>"),
       std::nullopt},
  };
}
