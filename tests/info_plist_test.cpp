// The property-list reader against real files in both encodings: public
// bundles' Info.plist files with what plistlib reads from them, small
// hand-written fixtures and their binary twins, crafted binary files with
// odd widths and damage, and documents cut short, corrupted or malformed.
// How the binary fixtures were made: tests/fixtures/make_plist_fixtures.py.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "checks/info_plist.h"
#include "support/support.h"

namespace {

const std::string kFixtures = BP_FIXTURES;
constexpr const char* kId = "CFBundleIdentifier";
constexpr const char* kVersion = "CFBundleShortVersionString";

std::string load(const std::string& relative) {
  const std::string path = kFixtures + "/" + relative;
  if (!exists(path)) throw std::runtime_error("missing fixture " + path);
  return read_file(path);
}

using Value = std::optional<std::string>;
const Value kNone = std::nullopt;

bool valid_utf8_without_nul(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (c == 0 || len == 0 || i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

// expected.tsv writes a missing key as "<absent>" and escapes TAB, LF, CR.
Value tsv_cell(const std::string& cell) {
  if (cell == "<absent>" || cell == "<not-string>") return kNone;
  std::string out;
  for (std::size_t i = 0; i < cell.size(); ++i) {
    if (cell[i] == '\\' && i + 1 < cell.size()) {
      const char e = cell[++i];
      out += e == 't' ? '\t' : e == 'n' ? '\n' : e == 'r' ? '\r' : e;
    } else {
      out += cell[i];
    }
  }
  return out;
}

TEST(InfoPlist, AgreesWithPlistlibOnPublicBundlesInBothEncodings) {
  std::istringstream tsv(load("info-plists/expected.tsv"));
  std::string line;
  std::getline(tsv, line);  // header
  int rows = 0;
  while (std::getline(tsv, line)) {
    std::vector<std::string> cells;
    std::istringstream fields(line);
    for (std::string cell; std::getline(fields, cell, '\t');) cells.push_back(cell);
    ASSERT_EQ(cells.size(), 4u) << line;
    const std::string& file = cells[0];
    SCOPED_TRACE(file);
    ++rows;
    const std::string xml = load("info-plists/" + file);
    if (cells[1] != "yes") {
      // Not well-formed, or not XML at all: nothing is trusted.
      EXPECT_EQ(plist_string_value(xml, kId), kNone);
      EXPECT_EQ(plist_string_value(xml, kVersion), kNone);
      continue;
    }
    const std::string binary = load("info-plists/binary/" + file.substr(0, file.rfind('.')) + ".bplist");
    for (const std::string* data : {&xml, &binary}) {
      EXPECT_EQ(plist_string_value(*data, kId), tsv_cell(cells[2]));
      EXPECT_EQ(plist_string_value(*data, kVersion), tsv_cell(cells[3]));
    }
  }
  EXPECT_GT(rows, 0);
}

struct Lookup {
  const char* file;
  const char* key;
  Value expected;
};

// Each XML fixture and its binary twin give the same answers.
TEST(InfoPlist, ReadsSmallFixturesInBothEncodings) {
  const Lookup cases[] = {
      {"text", kId, "com.example.Demo&Co"},
      {"text", kVersion, "2.0 <beta> <rc> & \"1\"'\xC3\x9C\" \xE7\x89\x88\xE6\x9C\xAC \xF0\x9F\x9A\x80"},
      {"text", "CFBundleName", "\xD0\x94\xD0\xB5\xD0\xBC\xD0\xBE"},
      {"text", "Empty", ""},
      {"text", "Lines", "\n\ttwo\n\tlines\n"},
      {"text", "Nested", kNone},  // a dictionary, not a string
      {"integer-id", kId, kNone},
      {"integer-id", kVersion, "1.0"},
      {"nested-only", kId, kNone},
      {"nested-only", kVersion, kNone},
      {"nested-only", "Alias", "CFBundleIdentifier"},
      {"nested-only", "CFBundleVersion", "7"},
  };
  for (const Lookup& c : cases) {
    for (const char* ext : {".plist", ".bplist"}) {
      const std::string file = std::string("plists/") + c.file + ext;
      SCOPED_TRACE(file + " " + c.key);
      EXPECT_EQ(plist_string_value(load(file), c.key), c.expected);
    }
  }
}

TEST(InfoPlist, ReadsCraftedBinaryFiles) {
  const std::string version = "3.1 \xC3\xA9t\xC3\xA9 \xF0\x9F\x9A\x80";
  const Lookup cases[] = {
      // Offset and reference widths plistlib never writes.
      {"widths-3-3", kId, "com.example.widths"},
      {"widths-3-3", kVersion, version},
      {"widths-3-3", "LongValue", std::string(300, 'x')},
      {"widths-3-3", "Nested", kNone},
      {"widths-5-2", kId, "com.example.widths"},
      {"widths-5-2", kVersion, version},
      {"widths-8-8", kId, "com.example.widths"},
      {"widths-8-8", "LongValue", std::string(300, 'x')},
      // One object under several references is not a cycle.
      {"shared", kId, "com.example.shared"},
      {"shared", "CFBundleName", "com.example.shared"},
      {"duplicate-key", kId, "com.example.last"},
      // An integer key simply matches nothing.
      {"non-string-key", kId, "com.example.keys"},
      // A bad value spoils only itself.
      {"lone-surrogate", kId, kNone},
      {"lone-surrogate", kVersion, "1.0"},
      {"nul-in-value", kId, kNone},
      {"nul-in-value", kVersion, "1.0"},
      // Damage anywhere spoils the whole file.
      {"cycle-array", kId, kNone},
      {"cycle-top", kId, kNone},
      {"huge-string-length", kId, kNone},
      {"huge-string-length", kVersion, kNone},
      {"huge-dict-count", kId, kNone},
      {"ref-out-of-range", kVersion, kNone},
      {"offset-out-of-range", kVersion, kNone},
      {"non-ascii-in-ascii", kVersion, kNone},
  };
  for (const Lookup& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.key);
    EXPECT_EQ(plist_string_value(load(std::string("plists/") + c.file + ".bplist"), c.key), c.expected);
  }
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

TEST(InfoPlist, LineEndsReadAsLineFeeds) {
  const std::string lf = load("plists/text.plist");
  for (const std::string& eol : {std::string("\r\n"), std::string("\r")}) {
    const std::string doc = replace_all(lf, "\n", eol);
    EXPECT_EQ(plist_string_value(doc, "Lines"), "\n\ttwo\n\tlines\n");
    EXPECT_EQ(plist_string_value(doc, kId), "com.example.Demo&Co");
  }
  // A CR given as a character reference stays a CR.
  EXPECT_EQ(plist_string_value("<plist><dict><key>K</key><string>a&#13;&#xA;b</string></dict></plist>", "K"),
            "a\r\nb");
}

// Small documents, each looked up for the key "K".
struct XmlCase {
  const char* what;
  std::string doc;
  Value expected;
};

TEST(InfoPlist, XmlSyntax) {
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  const std::string open = "<plist version=\"1.0\"><dict>";
  const std::string close = "</dict></plist>\n";
  const auto doc = [&](const std::string& body) { return head + open + body + close; };
  const XmlCase cases[] = {
      {"plain", doc("<key>K</key><string>v</string>"), "v"},
      {"empty string element", doc("<key>K</key><string></string>"), ""},
      {"self-closed empty string", doc("<key>K</key><string/>"), ""},
      {"no declaration", open + "<key>K</key><string>v</string>" + close, "v"},
      {"byte-order mark", "\xEF\xBB\xBF" + doc("<key>K</key><string>v</string>"), "v"},
      {"lower-case encoding", "<?xml version='1.0' encoding='utf-8'?><plist><dict><key>K</key><string>v</string></dict></plist>", "v"},
      {"dict without plist element", head + "<dict><key>K</key><string>v</string></dict>", "v"},
      {"attribute holding >", "<plist version=\"1>0\"><dict><key>K</key><string>v</string></dict></plist>", "v"},
      {"comments and instructions around", head + "<!--a--><plist><?pi x?><dict><!--b--><key>K</key><!--c--><string>v</string></dict></plist><!--d-->\n", "v"},
      {"last duplicate wins", doc("<key>K</key><string>a</string><key>K</key><string>b</string>"), "b"},
      {"last duplicate is not a string", doc("<key>K</key><string>a</string><key>K</key><true/>"), kNone},
      {"other values skipped", doc("<key>a</key><true/><key>b</key><false></false><key>c</key><integer>1</integer>"
                                   "<key>d</key><real>1.5</real><key>e</key><date>2020-01-01T00:00:00Z</date>"
                                   "<key>f</key><data>AAE=</data><key>g</key><array/><key>h</key><dict/>"
                                   "<key>K</key><string>v</string>"), "v"},
      {"value is an array", doc("<key>K</key><array><string>v</string></array>"), kNone},
      {"key with spaces differs", doc("<key> K</key><string>v</string>"), kNone},
      {"top level is an array", head + "<plist><array><string>K</string></array></plist>", kNone},
      {"other encoding declared", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + open + "<key>K</key><string>v</string>" + close, kNone},
      {"declaration not first", "\n" + doc("<key>K</key><string>v</string>"), kNone},
      {"unknown entity", doc("<key>K</key><string>&nbsp;</string>"), kNone},
      {"bare ampersand", doc("<key>K</key><string>a & b</string>"), kNone},
      {"reference to NUL", doc("<key>K</key><string>a&#0;b</string>"), kNone},
      {"reference to a surrogate", doc("<key>K</key><string>&#xD800;</string>"), kNone},
      {"reference past U+10FFFF", doc("<key>K</key><string>&#x110000;</string>"), kNone},
      {"huge reference", doc("<key>K</key><string>&#99999999999999999999;</string>"), kNone},
      {"upper-case hex marker", doc("<key>K</key><string>&#X41;</string>"), kNone},
      {"element inside a string", doc("<key>K</key><string>a<b/>c</string>"), kNone},
      {"stray text in dict", doc("text<key>K</key><string>v</string>"), kNone},
      {"key without value", doc("<key>K</key><string>v</string><key>L</key>"), kNone},
      {"value without key", doc("<string>x</string><key>K</key><string>v</string>"), kNone},
      {"mismatched end tag", head + "<plist><dict><key>K</key><string>v</string></array></plist>", kNone},
      {"two top-level values", head + "<plist><dict><key>K</key><string>v</string></dict><dict/></plist>", kNone},
      {"text after the root", doc("<key>K</key><string>v</string>") + "x", kNone},
      {"unterminated comment", doc("<key>K</key><string>v</string>") + "<!--", kNone},
      {"unknown element", doc("<key>K</key><string>v</string><key>L</key><foo/>"), kNone},
      {"content in true", doc("<key>K</key><string>v</string><key>L</key><true>yes</true>"), kNone},
      {"internal DTD subset", "<!DOCTYPE plist [<!ENTITY e \"v\">]><plist><dict><key>K</key><string>&e;</string></dict></plist>", kNone},
      {"raw control character", doc("<key>K</key><string>a\x01</string>"), kNone},
      {"raw NUL", doc("<key>K</key><string>v</string>") + std::string(1, '\0'), kNone},
      {"overlong UTF-8", doc("<key>K</key><string>\xC0\xAF</string>"), kNone},
      {"encoded surrogate", doc("<key>K</key><string>\xED\xA0\x80</string>"), kNone},
      {"cut UTF-8 sequence", doc("<key>K</key><string>\xE7\x89</string>"), kNone},
      {"Latin-1 byte", doc("<key>K</key><string>caf\xE9</string>"), kNone},
  };
  for (const XmlCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(plist_string_value(c.doc, "K"), c.expected);
  }
}

// What makes an XML document not well formed, as the XML parser under
// plistlib finds it, and how a property list must begin.
TEST(InfoPlist, XmlWellFormedness) {
  const std::string body = "<plist version=\"1.0\"><dict><key>K</key><string>v</string></dict></plist>\n";
  const auto after = [&](const std::string& prolog) { return prolog + body; };
  const auto with_decl = [&](const std::string& prolog) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + prolog + body;
  };
  const auto in_dict = [](const std::string& inside) {
    return "<plist><dict>" + inside + "<key>K</key><string>v</string></dict></plist>";
  };
  const Value ok = "v";
  const XmlCase cases[] = {
      // plistlib takes a document for XML only when it begins with "<?xml"
      // or "<plist", after a byte-order mark at most.
      {"begins with <plist", body, ok},
      {"begins with a byte-order mark and <plist", "\xEF\xBB\xBF" + body, ok},
      {"begins with white space", after("\n"), kNone},
      {"begins with a comment", after("<!--c-->"), kNone},
      {"begins with a document type", after("<!DOCTYPE plist>"), kNone},
      {"begins with <dict>", "<dict><key>K</key><string>v</string></dict>", kNone},
      // The declaration: version first, then encoding, then standalone.
      {"declaration with standalone", after("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"), ok},
      {"declaration with spaces around =", after("<?xml version = '1.0' ?>"), ok},
      {"declaration without version", after("<?xml encoding=\"UTF-8\"?>"), kNone},
      {"declaration out of order", after("<?xml version=\"1.0\" standalone=\"no\" encoding=\"UTF-8\"?>"), kNone},
      {"declaration with another name", after("<?xml version=\"1.0\" foo=\"x\"?>"), kNone},
      {"declaration without space between", after("<?xml version=\"1.0\"encoding=\"UTF-8\"?>"), kNone},
      {"declaration, standalone maybe", after("<?xml version=\"1.0\" standalone=\"maybe\"?>"), kNone},
      {"declaration, empty", after("<?xml?>"), kNone},
      // The document type: a name, then an optional external identifier.
      {"document type, name only", with_decl("<!DOCTYPE plist>"), ok},
      {"document type, system", with_decl("<!DOCTYPE  plist  SYSTEM  'x.dtd'  >"), ok},
      {"document type, public", with_decl("<!DOCTYPE plist PUBLIC \"-//Example//DTD PLIST 1.0//EN\" \"x.dtd\">"), ok},
      {"document type without a name", with_decl("<!DOCTYPE>"), kNone},
      {"document type without space", with_decl("<!DOCTYPEplist>"), kNone},
      {"document type, public without system", with_decl("<!DOCTYPE plist PUBLIC \"ab\">"), kNone},
      {"document type, literal without keyword", with_decl("<!DOCTYPE plist \"x\">"), kNone},
      {"document type, no space before a literal", with_decl("<!DOCTYPE plist SYSTEM\"x\">"), kNone},
      {"document type, no space between literals", with_decl("<!DOCTYPE plist PUBLIC \"a\"\"x\">"), kNone},
      {"document type, public identifier with {", with_decl("<!DOCTYPE plist PUBLIC \"a{b\" \"x\">"), kNone},
      {"document type, two of them", with_decl("<!DOCTYPE plist><!DOCTYPE plist>"), kNone},
      // Comments and processing instructions.
      {"instruction without data", in_dict("<?pi?>"), ok},
      {"instruction named like xml", in_dict("<?xml-stylesheet href=\"x\"?>"), ok},
      {"instruction, target not followed by space", in_dict("<?pi=x?>"), kNone},
      {"instruction, target xml", in_dict("<?XML x?>"), kNone},
      {"comment holding --", in_dict("<!-- a -- b -->"), kNone},
      {"comment ending in --->", in_dict("<!-- a --->"), kNone},
      {"comment holding -", in_dict("<!-- a - b -->"), ok},
      // Attributes.
      {"attribute with a reference", "<plist version=\"&lt;1&#x3E;\" a='\"'>" + body.substr(21), ok},
      {"attribute named twice", "<plist a=\"1\" a=\"2\">" + body.substr(21), kNone},
      {"attribute with an unknown entity", "<plist a=\"&nbsp;\">" + body.substr(21), kNone},
      {"attribute with a bare ampersand", "<plist a=\"a & b\">" + body.substr(21), kNone},
      {"attribute with a non-ASCII name", "<plist \xC3\xA9=\"1\">" + body.substr(21), kNone},
      {"attribute without a value", "<plist a>" + body.substr(21), kNone},
      // A property list has one attribute; beyond eight an element is refused.
      {"eight attributes", "<plist a='' b='' c='' d='' e='' f='' g='' h=''>" + body.substr(21), ok},
      {"nine attributes", "<plist a='' b='' c='' d='' e='' f='' g='' h='' i=''>" + body.substr(21), kNone},
      // Text.
      {"]]> in text", in_dict("<key>a</key><string>a]]>b</string>"), kNone},
      {"]]> written with a reference", in_dict("<key>a</key><string>a]]&gt;b</string>"), ok},
      {"]]> after a CDATA section", in_dict("<key>a</key><string><![CDATA[x]]>]]></string>"), kNone},
  };
  for (const XmlCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(plist_string_value(c.doc, "K"), c.expected);
  }
}

// The content of every leaf is checked, as the stricter of plistlib and
// CoreFoundation checks it: a damaged leaf anywhere leaves the document
// unreadable.  Where the two differ the case says which one refuses.
TEST(InfoPlist, XmlLeaves) {
  const auto doc = [](const std::string& leaf) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>K</key><string>v</string>"
           "<key>L</key>" + leaf + "</dict></plist>\n";
  };
  const auto integer = [&](const std::string& text) { return doc("<integer>" + text + "</integer>"); };
  const auto real = [&](const std::string& text) { return doc("<real>" + text + "</real>"); };
  const auto date = [&](const std::string& text) { return doc("<date>" + text + "</date>"); };
  const auto data = [&](const std::string& text) { return doc("<data>" + text + "</data>"); };
  const Value ok = "v";
  const XmlCase cases[] = {
      {"integer", integer("12"), ok},
      {"integer with signs", doc("<array><integer>+5</integer><integer>-5</integer><integer>-0</integer></array>"), ok},
      {"integer after white space", integer(" \t\n12"), ok},
      {"integer with leading zeros", integer("007"), ok},
      {"integer, hexadecimal", doc("<array><integer>0x1F</integer><integer>0XfF</integer></array>"), ok},
      {"integer, largest unsigned", integer("18446744073709551615"), ok},
      {"integer, smallest signed", integer("-9223372036854775808"), ok},
      {"integer, largest hexadecimal", integer("0x00FFFFFFFFFFFFFFFF"), ok},
      {"integer with letters", integer("12abc"), kNone},
      {"integer, empty", integer(""), kNone},
      {"integer, self-closed", doc("<integer/>"), kNone},
      {"integer, sign alone", integer("-"), kNone},
      {"integer, white space after the sign (plistlib)", integer("- 5"), kNone},
      {"integer, white space after (CoreFoundation)", integer("12 "), kNone},
      {"integer with an underscore (CoreFoundation)", integer("1_000"), kNone},
      {"integer, one past the largest unsigned (CoreFoundation)", integer("18446744073709551616"), kNone},
      {"integer, one below the smallest signed (CoreFoundation)", integer("-9223372036854775809"), kNone},
      {"integer, hexadecimal past 64 bits (CoreFoundation)", integer("0x10000000000000000"), kNone},
      {"integer, hexadecimal after white space (plistlib)", integer(" 0x1F"), kNone},
      {"integer, signed hexadecimal (plistlib)", integer("-0x10"), kNone},
      {"integer, 0x alone", integer("0x"), kNone},
      {"integer, 4300 digits", integer(std::string(4299, '0') + "1"), ok},
      {"integer, 4301 digits (plistlib)", integer(std::string(4300, '0') + "1"), kNone},
      {"integer, Arabic-Indic digit (CoreFoundation)", integer("\xD9\xA3"), kNone},
      {"integer as a reference (CoreFoundation)", integer("&#49;"), kNone},
      {"integer in a CDATA section (CoreFoundation)", integer("<![CDATA[5]]>"), kNone},
      {"integer around a comment (CoreFoundation)", integer("1<!--c-->2"), kNone},
      {"real", real("1.5"), ok},
      {"real forms", doc("<array><real>1.</real><real>.5</real><real>-1e5</real><real>+2.5E-3</real>"
                         "<real> 7</real><real>1e999</real><real>&#49;.5</real><real><![CDATA[2]]></real></array>"), ok},
      {"real, named values", doc("<array><real>nan</real><real>NaN</real><real>inf</real><real>-INF</real>"
                                 "<real>+inf</real><real>Infinity</real><real>-infinity</real></array>"), ok},
      {"real, a word", real("one"), kNone},
      {"real, empty", real(""), kNone},
      {"real, self-closed", doc("<real/>"), kNone},
      {"real, exponent without digits", real("1e"), kNone},
      {"real, point alone", real("."), kNone},
      {"real, hexadecimal", real("0x1p3"), kNone},
      {"real, white space after (CoreFoundation)", real("1.5 "), kNone},
      {"real, signed nan (CoreFoundation)", real("+nan"), kNone},
      {"real, nan after white space (CoreFoundation)", real(" nan"), kNone},
      {"real with an underscore (CoreFoundation)", real("1_0.5"), kNone},
      {"date", date("2020-01-01T00:00:00Z"), ok},
      {"date, leap day", date("2000-02-29T23:59:59Z"), ok},
      {"date, a word", date("yesterday"), kNone},
      {"date, empty", date(""), kNone},
      {"date, self-closed", doc("<date/>"), kNone},
      {"date without a time (CoreFoundation)", date("2020-01-01Z"), kNone},
      {"date with text after it (CoreFoundation)", date("2020-01-01T00:00:00Zjunk"), kNone},
      {"date after white space", date(" 2020-01-01T00:00:00Z"), kNone},
      {"date, year 0 (plistlib)", date("0000-01-01T00:00:00Z"), kNone},
      {"date, five-digit year (plistlib)", date("10000-01-01T00:00:00Z"), kNone},
      {"date, negative year (plistlib)", date("-2020-01-01T00:00:00Z"), kNone},
      {"date, month 13 (plistlib)", date("2020-13-01T00:00:00Z"), kNone},
      {"date, 31 April (plistlib)", date("2020-04-31T00:00:00Z"), kNone},
      {"date, 29 February 2021 (plistlib)", date("2021-02-29T00:00:00Z"), kNone},
      {"date, 29 February 1900 (plistlib)", date("1900-02-29T00:00:00Z"), kNone},
      {"date, hour 24 (plistlib)", date("2020-01-01T24:00:00Z"), kNone},
      {"date, second 60 (plistlib)", date("2020-01-01T00:00:60Z"), kNone},
      {"date as references (CoreFoundation)", date("&#50;020-01-01T00:00:00Z"), kNone},
      {"data", data("AAE="), ok},
      {"data over lines", data("\n\tAAECAwQF\n\tBgc=\n"), ok},
      {"data, empty", data(""), ok},
      {"data, self-closed (CoreFoundation)", doc("<data/>"), kNone},
      {"data, not base64 (plistlib)", data("not base64!!"), kNone},
      {"data, a quad cut short (plistlib)", data("AA"), kNone},
      {"data, one character too many (plistlib)", data("AAAAA"), kNone},
      {"data, padding in the middle (plistlib)", data("AB=C"), kNone},
      {"data, text after the padding is ignored (plistlib)", data("AA==garbage!!"), ok},
      {"data, stray characters are skipped (plistlib)", data("A*A-A.A"), ok},
      {"data with a reference", data("&#65;AAA"), ok},
      {"data in a CDATA section (CoreFoundation)", data("<![CDATA[AAAA]]>"), kNone},
      {"data around a comment (CoreFoundation)", data("AA<!--c-->AA"), kNone},
      {"booleans", doc("<array><true/><false/><true></true><false></false ></array>"), ok},
      {"true holding text (CoreFoundation)", doc("<true>yes</true>"), kNone},
      {"true holding white space (CoreFoundation)", doc("<true> </true>"), kNone},
      {"false holding a comment (CoreFoundation)", doc("<false><!--c--></false>"), kNone},
      {"string around a comment (CoreFoundation)", doc("<string>a<!--c-->b</string>"), kNone},
      {"string around an instruction (CoreFoundation)", doc("<string>a<?pi x?>b</string>"), kNone},
      {"key around a comment (CoreFoundation)", doc("<dict><key>a<!--c-->b</key><true/></dict>"), kNone},
      {"reference of eight digits", doc("<string>&#x00000041;&#00000065;</string>"), ok},
      {"reference of nine digits (CoreFoundation)", doc("<string>&#x000000041;</string>"), kNone},
  };
  for (const XmlCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(plist_string_value(c.doc, "K"), c.expected);
  }
}

TEST(InfoPlist, GarbageAndEmptyGiveNoValue) {
  std::string noise;
  std::uint32_t x = 12345;
  for (int i = 0; i < 4096; ++i) {
    x = x * 1103515245u + 12345u;
    noise += static_cast<char>(x >> 24);
  }
  const std::string cases[] = {
      "",
      "bplist00",
      "bplist00" + noise,
      noise,
      std::string(64, '\0'),
      std::string(100, '<'),
      "<plist>",
      "<",
      "<?xml version=\"1.0\"",
      "{ CFBundleIdentifier = com.example.app; }",
  };
  for (const std::string& data : cases) {
    EXPECT_EQ(plist_string_value(data, kId), kNone) << data.substr(0, 40);
  }
}

// Every proper prefix of a file is damage, except an XML prefix that only
// drops what follows the root element.
TEST(InfoPlist, FilesTruncatedAtEveryLength) {
  for (const char* file : {"plists/text.plist", "plists/text.bplist", "plists/widths-3-3.bplist",
                           "info-plists/15-comment-blank-line-two-newlines.plist",
                           "info-plists/binary/15-comment-blank-line-two-newlines.bplist"}) {
    SCOPED_TRACE(file);
    const std::string data = load(file);
    const Value whole = plist_string_value(data, kId);
    ASSERT_TRUE(whole.has_value());
    const std::size_t root_end = data.rfind("</plist>");
    const std::size_t complete = root_end == std::string::npos ? data.size() : root_end + 8;
    for (std::size_t len = 0; len < data.size(); ++len) {
      // A copy of its own, so that the sanitizer sees any read past the cut.
      const std::string cut = data.substr(0, len);
      ASSERT_EQ(plist_string_value(cut, kId), len >= complete ? whole : kNone) << "length " << len;
    }
  }
}

// Bytes overwritten one at a time: whatever comes back is clean UTF-8.
TEST(InfoPlist, CorruptedBytesNeverYieldBadText) {
  for (const char* file : {"plists/text.plist", "plists/text.bplist", "plists/widths-3-3.bplist"}) {
    SCOPED_TRACE(file);
    const std::string data = load(file);
    for (std::size_t at = 0; at < data.size(); ++at) {
      const unsigned char flipped = static_cast<unsigned char>(data[at] ^ 0x01);
      for (const unsigned char b : {std::uint8_t{0x00}, std::uint8_t{0x0F}, std::uint8_t{0x7F},
                                    std::uint8_t{0xFF}, flipped}) {
        std::string bad = data;
        bad[at] = static_cast<char>(b);
        for (const char* key : {kId, kVersion}) {
          const Value v = plist_string_value(bad, key);
          if (v) {
            ASSERT_TRUE(valid_utf8_without_nul(*v)) << "byte " << at;
          }
        }
      }
    }
  }
}

// A writer of crafted "bplist00" files.  Objects are appended as bytes and
// numbered in order; an alias is one more reference to an offset that already
// holds an object, or lies inside one.  Offsets and references take four
// bytes unless `finish` is told otherwise.
// `v` big-endian in `width` bytes; bytes above the 64 bits of `v` are zero.
std::string be(std::uint64_t v, unsigned width) {
  std::string out;
  for (unsigned i = width; i-- > 0;) out += static_cast<char>(i < 8 ? v >> (8 * i) : 0);
  return out;
}

// The marker of an object of `kind` with `n` entries, characters or bytes.
std::string head(unsigned kind, std::uint64_t n) {
  if (n < 15) return std::string(1, static_cast<char>(kind << 4 | n));
  return std::string(1, static_cast<char>(kind << 4 | 0xF)) + "\x12" + be(n, 4);
}

std::string ascii(const std::string& s) { return head(0x5, s.size()) + s; }

std::string refs(std::initializer_list<std::uint64_t> list, unsigned width = 4) {
  std::string out;
  for (std::uint64_t r : list) out += be(r, width);
  return out;
}

struct BplistWriter {
  std::string data = "bplist00";
  std::vector<std::uint64_t> offsets;

  std::uint64_t add(const std::string& object) {
    offsets.push_back(data.size());
    data += object;
    return offsets.size() - 1;
  }
  std::uint64_t alias(std::uint64_t offset) {
    offsets.push_back(offset);
    return offsets.size() - 1;
  }
  std::string finish(unsigned offset_width = 4, unsigned ref_width = 4, std::uint64_t top = 0) const {
    std::string out = data;
    for (std::uint64_t off : offsets) out += be(off, offset_width);
    out += std::string(6, '\0') + static_cast<char>(offset_width) + static_cast<char>(ref_width);
    return out + be(offsets.size(), 8) + be(top, 8) + be(data.size(), 8);
  }
};

// A top dictionary {CFBundleIdentifier: "com.example.app", Bulk: <an array
// of `n` references starting at reference 5>}, references 0 to 4; the caller
// adds the objects from reference 5 on.
BplistWriter with_bulk_array(std::uint64_t n) {
  BplistWriter w;
  w.add(head(0xD, 2) + refs({1, 3, 2, 4}));
  w.add(ascii(kId));
  w.add(ascii("com.example.app"));
  w.add(ascii("Bulk"));
  std::string array = head(0xA, n);
  for (std::uint64_t i = 0; i < n; ++i) array += be(5 + i, 4);
  w.add(array);
  return w;
}

// Many table entries share one offset: each object is read and checked once,
// however many references reach it, so these files are read in time linear
// in their size (checking per reference would take hours here).  Objects
// whose bytes overlap are refused: strings starting every four bytes inside
// one run, each long, would otherwise be checked again for every start.
// Each file is close to the size limit.
TEST(InfoPlist, BinaryObjectsSharingOffsetsOrBytes) {
  const std::uint64_t kTarget = kInfoPlistMaxBytes - 4096;
  {
    // Arrays: one array of n references to the identifier, reached through n
    // table entries that all hold its offset.
    const std::uint64_t n = kTarget / 12;
    BplistWriter w = with_bulk_array(n);
    std::string shared = head(0xA, n);
    for (std::uint64_t i = 0; i < n; ++i) shared += be(2, 4);
    const std::uint64_t at = w.data.size();
    w.add(shared);  // reference 5, the first entry of Bulk
    for (std::uint64_t i = 1; i < n; ++i) w.alias(at);
    const std::string file = w.finish();
    ASSERT_LE(file.size(), kInfoPlistMaxBytes);
    EXPECT_EQ(plist_string_value(file, kId), "com.example.app");
  }
  {
    // A long string: 8 MiB of text reached through a million table entries.
    const std::uint64_t n = (kTarget - (8u << 20)) / 8;
    BplistWriter w = with_bulk_array(n);
    const std::uint64_t at = w.data.size();
    w.add(ascii(std::string(8u << 20, 'x')));
    for (std::uint64_t i = 1; i < n; ++i) w.alias(at);
    const std::string file = w.finish();
    ASSERT_LE(file.size(), kInfoPlistMaxBytes);
    EXPECT_EQ(plist_string_value(file, kId), "com.example.app");
  }
  // Strings that share bytes: a run of one four-byte pattern, and a string
  // starting at each of its first n patterns.  "\x5F\x11\x7F\x7F" is an ASCII
  // string of 0x7F7F characters, "\x6F\x11\x6F\x11" a UTF-16 string of 0x6F11
  // units; both consist of the same pattern again, so every start is a valid
  // string on its own.  Python's plistlib reads both files.
  for (const char* pattern : {"\x5F\x11\x7F\x7F", "\x6F\x11\x6F\x11"}) {
    const std::uint64_t longest = 4 + 2 * 0x7F7F;
    const std::uint64_t n = (kTarget - longest) / 12;
    BplistWriter w = with_bulk_array(n);
    const std::uint64_t at = w.data.size();
    for (std::uint64_t i = 0; i < n + longest / 4 + 1; ++i) w.data += pattern;
    for (std::uint64_t i = 0; i < n; ++i) w.alias(at + 4 * i);
    const std::string file = w.finish();
    ASSERT_LE(file.size(), kInfoPlistMaxBytes);
    EXPECT_EQ(plist_string_value(file, kId), kNone) << (pattern[0] == 0x5F ? "ASCII" : "UTF-16");
  }
}

std::string utf16(std::u16string_view units) {
  std::string out = head(0x6, units.size());
  for (char16_t u : units) out += be(u, 2);
  return out;
}

// {CFBundleIdentifier: `id`, CFBundleShortVersionString: "1.0"}, where `id`
// is the bytes of a string object.
std::string bplist_with_id(const std::string& id) {
  BplistWriter w;
  w.add(head(0xD, 2) + refs({1, 3, 2, 4}));
  w.add(ascii(kId));
  w.add(id);
  w.add(ascii(kVersion));
  w.add(ascii("1.0"));
  return w.finish();
}

// A value holding a character that XML forbids is no value, in either
// encoding: in XML such a character (raw or as a reference) makes the whole
// document unreadable; in a binary list it spoils only the value that holds
// it, as CoreFoundation reads such files.
TEST(InfoPlist, CharactersXmlForbidsAreNoValueInBothEncodings) {
  const struct {
    const char* what;
    char16_t c;  // between "a" and "b"
    const char* reference;
  } cases[] = {
      {"NUL", 0x0, "&#0;"},
      {"U+0001", 0x1, "&#1;"},
      {"ESC", 0x1B, "&#x1B;"},
      {"U+001F", 0x1F, "&#31;"},
      {"U+FFFE", 0xFFFE, "&#xFFFE;"},
      {"U+FFFF", 0xFFFF, "&#xFFFF;"},
      {"lone high surrogate", 0xD800, "&#xD800;"},
      {"lone low surrogate", 0xDC00, "&#xDC00;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string binary = bplist_with_id(utf16(std::u16string{u'a', c.c, u'b'}));
    EXPECT_EQ(plist_string_value(binary, kId), kNone);
    EXPECT_EQ(plist_string_value(binary, kVersion), "1.0");
    if (c.c < 0x80) {
      const std::string ascii_value = bplist_with_id(ascii(std::string{'a', static_cast<char>(c.c), 'b'}));
      EXPECT_EQ(plist_string_value(ascii_value, kId), kNone);
      EXPECT_EQ(plist_string_value(ascii_value, kVersion), "1.0");
    }
    const std::string xml = std::string("<plist><dict><key>CFBundleIdentifier</key><string>a") + c.reference +
                            "b</string><key>CFBundleShortVersionString</key><string>1.0</string></dict></plist>";
    EXPECT_EQ(plist_string_value(xml, kId), kNone);
    EXPECT_EQ(plist_string_value(xml, kVersion), kNone);
  }
  // TAB, LF, CR and DEL are XML characters.
  const std::string allowed = "a\tb\nc\rd\x7F";
  EXPECT_EQ(plist_string_value(bplist_with_id(ascii(allowed)), kId), allowed);
  EXPECT_EQ(plist_string_value(bplist_with_id(utf16(u"a\tb\nc\rd\x7F\uFFFD")), kId),
            allowed + "\xEF\xBF\xBD");
}

// {CFBundleIdentifier: "com.example.app", Extra: <`extra`, as bytes>}.
BplistWriter with_extra(const std::string& extra, unsigned ref_width = 4) {
  BplistWriter w;
  w.add(head(0xD, 2) + refs({1, 3, 2, 4}, ref_width));
  w.add(ascii(kId));
  w.add(ascii("com.example.app"));
  w.add(ascii("Extra"));
  w.add(extra);
  return w;
}

// Each object kind as CoreFoundation and plistlib read it: where one of them
// refuses a form, so does the reader (plistlib reads the fill byte, integers
// of 32 bytes or more, UIDs beyond 32 bits and lengths after any marker;
// CoreFoundation reads none of those).
TEST(InfoPlist, BinaryObjectKinds) {
  const Value ok = "com.example.app";
  const struct {
    const char* what;
    std::string extra;
    Value expected;
  } cases[] = {
      {"null", std::string(1, '\0'), ok},
      {"false", "\x08", ok},
      {"true", "\x09", ok},
      {"fill byte", "\x0F", kNone},
      {"simple with stray bits", "\x01", kNone},
      {"URL marker", "\x0C", kNone},
      {"integer of 1 byte", "\x10\x07", ok},
      {"integer of 2 bytes", std::string("\x11\x00\x07", 3), ok},
      {"integer of 4 bytes", "\x12" + be(7, 4), ok},
      {"integer of 8 bytes", "\x13" + be(7, 8), ok},
      {"integer of 16 bytes", "\x14" + be(7, 16), ok},
      {"integer of 32 bytes", "\x15" + be(7, 32), kNone},
      {"real of 4 bytes", "\x22" + be(0x3F800000, 4), ok},
      {"real of 8 bytes", "\x23" + be(0x3FF0000000000000, 8), ok},
      {"real of 2 bytes", std::string("\x21\x3C\x00", 3), kNone},
      {"real of 16 bytes", "\x24" + be(0, 16), kNone},
      {"date of 8 bytes", "\x33" + be(0, 8), ok},
      {"date, first second of year 1", "\x33" + be(0xC22D63C37F000000, 8), ok},  // -63113904000.0
      {"date, last second of year 9999", "\x33" + be(0x424D62D23C7F8000, 8), ok},  // 252423993599.0
      {"date before year 1 (plistlib)", "\x33" + be(0xC22D63C37F000001, 8), kNone},
      {"date in year 10000 (plistlib)", "\x33" + be(0x424D62D23C800000, 8), kNone},  // 252423993600.0
      {"date, NaN (plistlib)", "\x33" + be(0x7FF8000000000000, 8), kNone},
      {"date of 4 bytes", "\x32" + be(0, 4), kNone},
      {"UID of 1 byte", "\x80\x05", ok},
      {"UID of 4 bytes", "\x83" + be(0xFFFFFFFF, 4), ok},
      {"UID of 8 bytes within 32 bits", "\x87" + be(0xFFFFFFFF, 8), ok},
      {"UID beyond 32 bits", "\x84" + be(0x100000000, 5), kNone},
      {"data", "\x43xyz", ok},
      {"data with its length as an integer", "\x4F\x10\x03xyz", ok},
      {"length after a marker that is no integer", "\x4F\x20\x03xyz", kNone},
      {"length as a 16-byte integer", "\x4F\x14" + be(3, 16) + "xyz", kNone},
      {"UTF-8 string marker", "\x73xyz", kNone},
      {"set", "\xC1" + be(2, 4), kNone},
      {"unknown marker 0x9", "\x91\x00", kNone},
      {"unknown marker 0xE", "\xE0", kNone},
      {"unknown marker 0xF", "\xF0", kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(plist_string_value(with_extra(c.extra).finish(), kId), c.expected);
  }
}

// The trailer and the offset table as CoreFoundation checks them, and
// references between objects.
TEST(InfoPlist, BinaryTablesAndReferences) {
  const Value ok = "com.example.app";
  const std::string good = with_extra("\x09").finish();
  ASSERT_EQ(plist_string_value(good, kId), ok);
  const std::uint64_t table = good.size() - 32 - 5 * 4;
  const auto patched = [&](std::uint64_t at, const std::string& bytes) {
    std::string out = good;
    out.replace(at, bytes.size(), bytes);
    return out;
  };
  // Widths just large enough are fine; one byte short is not.
  BplistWriter many = with_extra("\x09", 1);
  for (int i = 0; i < 251; ++i) many.alias(8);  // 256 objects
  BplistWriter few = with_extra("\x09", 1);
  for (int i = 0; i < 250; ++i) few.alias(8);  // 255 objects
  BplistWriter far = with_extra(ascii(std::string(300, 'x')));  // the table starts past 255
  const struct {
    const char* what;
    std::string file;
    Value expected;
  } cases[] = {
      {"a byte between the table and the trailer",
       good.substr(0, good.size() - 32) + '\0' + good.substr(good.size() - 32), kNone},
      {"one table entry too few for the count", patched(good.size() - 24, be(6, 8)), kNone},
      {"references of one byte for 255 objects", few.finish(4, 1), ok},
      {"references of one byte for 256 objects", many.finish(4, 1), kNone},
      {"offsets of two bytes past offset 255", far.finish(2, 4), ok},
      {"offsets of one byte past offset 255", far.finish(1, 4), kNone},
      {"an entry no one refers to points past the objects", [&] {
         BplistWriter w = with_extra("\x09");
         w.alias(w.data.size());
         return w.finish();
       }(), kNone},
      {"the top object before the objects", patched(table, be(7, 4)), kNone},
      // Extra: an array holding the value under two references of one
      // offset, then the value's own reference again.
      {"two references to one offset", [&] {
         BplistWriter w = with_extra(head(0xA, 3) + refs({5, 6, 2}));
         w.alias(w.offsets[2]);
         w.alias(w.offsets[2]);
         return w.finish();
       }(), ok},
      {"a reference into the middle of an object", [&] {
         BplistWriter w = with_extra(head(0xA, 1) + refs({5}));
         w.alias(w.offsets[2] + 1);  // the length byte of "com.example.app"
         return w.finish();
       }(), kNone},
      {"an array holding itself through another entry", [&] {
         BplistWriter w = with_extra(head(0xA, 1) + refs({5}));
         w.alias(w.offsets[4]);
         return w.finish();
       }(), kNone},
      {"a dictionary as a key", [&] {
         BplistWriter w = with_extra(head(0xD, 1) + refs({5, 2}));
         w.add(head(0xD, 0));
         return w.finish();
       }(), kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(plist_string_value(c.file, kId), c.expected);
  }
}

// A binary list of `depth` arrays, each holding the next, the last holding
// the dictionary's string; four-byte offsets and references.
std::string nested_bplist(std::uint32_t depth) {
  std::string out = "bplist00";
  std::vector<std::uint32_t> offsets;
  const auto be32 = [&](std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out += static_cast<char>(v >> s);
  };
  // 0: {"K": "v", "Deep": 3}; 1: "K"; 2: "v"; 3.. arrays; last array holds 2.
  offsets.push_back(static_cast<std::uint32_t>(out.size()));
  out += '\xD2';
  be32(1);
  be32(3 + depth);  // key "Deep", written after the arrays
  be32(2);
  be32(3);
  offsets.push_back(static_cast<std::uint32_t>(out.size()));
  out += "\x51K";
  offsets.push_back(static_cast<std::uint32_t>(out.size()));
  out += "\x51v";
  for (std::uint32_t i = 0; i < depth; ++i) {
    offsets.push_back(static_cast<std::uint32_t>(out.size()));
    out += '\xA1';
    be32(i + 1 < depth ? 4 + i : 2);
  }
  offsets.push_back(static_cast<std::uint32_t>(out.size()));
  out += "\x54" "Deep";
  const auto table = static_cast<std::uint32_t>(out.size());
  for (std::uint32_t off : offsets) be32(off);
  out += std::string(6, '\0') + "\x04\x04";
  for (std::uint64_t v : {std::uint64_t{offsets.size()}, std::uint64_t{0}, std::uint64_t{table}}) {
    be32(static_cast<std::uint32_t>(v >> 32));
    be32(static_cast<std::uint32_t>(v));
  }
  return out;
}

TEST(InfoPlist, DeepNestingInBothEncodings) {
  constexpr int kDepth = 200000;
  std::string xml = "<plist><dict><key>Deep</key>";
  for (int i = 0; i < kDepth; ++i) xml += "<array>";
  for (int i = 0; i < kDepth; ++i) xml += "</array>";
  xml += "<key>K</key><string>v</string></dict></plist>";
  EXPECT_EQ(plist_string_value(xml, "K"), "v");

  const std::string binary = nested_bplist(kDepth);
  EXPECT_EQ(plist_string_value(binary, "K"), "v");
  std::string cyclic = binary;
  // The innermost array now holds the outermost: a cycle 200000 long.
  const std::size_t last_array = 8 + 17 + 2 + 2 + 5 * (kDepth - 1);
  ASSERT_EQ(cyclic[last_array], '\xA1');
  cyclic[last_array + 4] = 3;  // low byte of its reference: 2 becomes 3
  EXPECT_EQ(plist_string_value(cyclic, "K"), kNone);
}

TEST(InfoPlist, SizeLimit) {
  const std::string doc = "<plist><dict><key>K</key><string>v</string></dict></plist>";
  std::string data = doc + std::string(kInfoPlistMaxBytes - doc.size(), '\n');
  EXPECT_EQ(plist_string_value(data, "K"), "v");
  data += '\n';
  EXPECT_EQ(plist_string_value(data, "K"), kNone);
}

// Several keys read in one pass give, key by key, what one key at a time
// gives: on every fixture in both encodings, on UTF-16 keys, and on the
// small fixtures cut short and with bytes overwritten, where damage spoils
// every value at once.  A key may be asked for twice.
TEST(InfoPlist, SeveralKeysInOnePassGiveWhatEachKeyGivesAlone) {
  const std::vector<std::string_view> keys = {kId, kVersion, "Nested", kId, "Missing", "Empty", "CFBundleName"};
  std::vector<std::string> inputs;
  for (const char* dir : {"plists", "info-plists", "info-plists/binary"}) {
    for (const auto& entry : std::filesystem::directory_iterator(kFixtures + "/" + dir)) {
      const std::string ext = entry.path().extension().string();
      if (entry.is_regular_file() && (ext == ".plist" || ext == ".bplist")) inputs.push_back(read_file(entry.path()));
    }
  }
  ASSERT_GT(inputs.size(), 40u);
  BplistWriter w;
  w.add(head(0xD, 3) + refs({1, 3, 5, 2, 4, 6}));
  w.add(utf16(u"CFBundleIdentifier"));
  w.add(ascii("com.example.utf16"));
  w.add(utf16(u"CFBundleShortVersionString"));
  w.add(utf16(u"7.\u00E9"));
  w.add(utf16(u"CFBundleIdentifier"));  // the same key again: this entry counts
  w.add(utf16(u"com.example.last"));
  inputs.push_back(w.finish());
  for (const char* file : {"plists/text.plist", "plists/text.bplist"}) {
    const std::string data = load(file);
    for (std::size_t len = 0; len < data.size(); len += 7) inputs.push_back(data.substr(0, len));
    for (std::size_t at = 0; at < data.size(); at += 5) {
      std::string bad = data;
      bad[at] = static_cast<char>(bad[at] ^ 0x01);
      inputs.push_back(bad);
    }
  }

  for (std::size_t n = 0; n < inputs.size(); ++n) {
    const std::vector<Value> values = plist_string_values(inputs[n], keys);
    ASSERT_EQ(values.size(), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
      ASSERT_EQ(values[i], plist_string_value(inputs[n], keys[i])) << "input " << n << ", key " << keys[i];
    }
  }
  const std::vector<Value> text = plist_string_values(load("plists/text.plist"), keys);
  EXPECT_EQ(text[0], "com.example.Demo&Co");
  EXPECT_EQ(text[3], "com.example.Demo&Co");
  EXPECT_EQ(text[2], kNone);  // a dictionary
  EXPECT_EQ(text[4], kNone);
  EXPECT_EQ(text[5], "");
  const std::vector<Value> from_utf16 = plist_string_values(w.finish(), std::vector<std::string_view>{kId, kVersion});
  EXPECT_EQ(from_utf16[0], "com.example.last");
  EXPECT_EQ(from_utf16[1], "7.\xC3\xA9");
}

}  // namespace
