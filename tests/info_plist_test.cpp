// The property-list reader on what does not depend on the form, in both
// encodings: public bundles' Info.plist files with what plistlib reads from
// them, small hand-written fixtures and their binary twins, documents cut
// short, corrupted or garbage, forbidden characters, deep nesting, the level
// of the document (info_dictionary_document_cases.h), the size limit, and
// several keys read in one pass.  The forms' own rules are in
// info_plist_xml_test.cpp, info_plist_binary_test.cpp and
// info_plist_text_test.cpp.

#include "info_plist_test.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "info_dictionary_document_cases.h"
#include "info_plist/info_plist.h"
#include "support/bplist_writer.h"
#include "support/support.h"

namespace {

bool valid_utf8_without_nul(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80         ? 1
                      : (c >> 5) == 6  ? 2
                      : (c >> 4) == 14 ? 3
                      : (c >> 3) == 30 ? 4
                                       : 0;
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
    if (cells[1] == "old-style") {
      // Not XML: plistlib cannot read it, CoreFoundation reads it as
      // old-style text, and expected.tsv holds what that gives.
      EXPECT_EQ(plist_string_value(xml, kId), tsv_cell(cells[2]));
      EXPECT_EQ(plist_string_value(xml, kVersion), tsv_cell(cells[3]));
      continue;
    }
    if (cells[1] != "yes") {
      // Not well-formed, or not XML at all: nothing is trusted.
      EXPECT_EQ(plist_string_value(xml, kId), kNone);
      EXPECT_EQ(plist_string_value(xml, kVersion), kNone);
      continue;
    }
    const std::string binary =
        load("info-plists/binary/" + file.substr(0, file.rfind('.')) + ".bplist");
    for (const std::string* data : {&xml, &binary}) {
      EXPECT_EQ(plist_string_value(*data, kId), tsv_cell(cells[2]));
      EXPECT_EQ(plist_string_value(*data, kVersion), tsv_cell(cells[3]));
    }
  }
  EXPECT_GT(rows, 0);
}

// Each XML fixture and its binary twin give the same answers.
TEST(InfoPlist, ReadsSmallFixturesInBothEncodings) {
  const Lookup cases[] = {
      {"text", kId, "com.example.Demo&Co"},
      {"text", kVersion,
       "2.0 <beta> <rc> & \"1\"'\xC3\x9C\" \xE7\x89\x88\xE6\x9C\xAC \xF0\x9F\x9A\x80"},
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
      "{ CFBundleIdentifier = com.example.app; ",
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
      const std::string ascii_value =
          bplist_with_id(ascii(std::string{'a', static_cast<char>(c.c), 'b'}));
      EXPECT_EQ(plist_string_value(ascii_value, kId), kNone);
      EXPECT_EQ(plist_string_value(ascii_value, kVersion), "1.0");
    }
    const std::string xml =
        std::string("<plist><dict><key>CFBundleIdentifier</key><string>a") + c.reference +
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

// Nesting far past CoreFoundation's limit of 512, in each form: no value,
// no recursion to overflow the stack, and no time spent past the limit.
TEST(InfoPlist, DeepNestingInEveryForm) {
  constexpr unsigned kDepth = 200000;
  using document_cases::repeat;
  EXPECT_EQ(plist_string_value(document_cases::xml("", "v",
                                                   "<key>Deep</key>" + repeat("<array>", kDepth) +
                                                       repeat("</array>", kDepth)),
                               kId),
            kNone);
  EXPECT_EQ(plist_string_value(document_cases::nested_bplist(kDepth / 10), kId), kNone);
  EXPECT_EQ(plist_string_value("{ CFBundleIdentifier = v; Deep = " + repeat("(", kDepth) +
                                   repeat(")", kDepth) + "; }",
                               kId),
            kNone);
}

// The level of the document, in every form: the table both readers share.
TEST(InfoPlist, DocumentCases) {
  for (const DocumentCase& c : info_dictionary_document_cases()) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(plist_string_value(c.document, kId), c.identifier);
  }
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
// Whether the top-level dictionary holds a key, whatever its value, in each
// form: a key that replaces another whatever its value (the -macos keys)
// needs it.  A damaged document holds none.
TEST(InfoPlist, EntriesSayWhichKeysAreThereWhateverTheirValue) {
  const std::vector<std::string_view> keys = {"S", "N", "D", "Missing"};
  BplistWriter w;
  w.add(head(0xD, 3) + refs({1, 3, 5, 2, 4, 6}));
  w.add(ascii("S"));
  w.add(ascii("s"));
  w.add(ascii("N"));
  w.add(head(0x1, 0) + "\x07");  // an integer of one byte
  w.add(ascii("D"));
  w.add(head(0xD, 0));
  const struct {
    const char* form;
    std::string document;
  } cases[] = {
      {"XML",
       "<plist><dict><key>S</key><string>s</string><key>N</key><integer>7</integer>"
       "<key>D</key><dict/></dict></plist>"},
      {"binary", w.finish()},
      {"old-style text", "{ S = s; N = <07>; D = {}; }"},
  };
  for (const auto& c : cases) {
    const std::vector<PlistEntry> found = plist_entries(c.document, keys);
    ASSERT_EQ(found.size(), keys.size()) << c.form;
    EXPECT_TRUE(found[0].present && found[0].text == "s") << c.form;
    EXPECT_TRUE(found[1].present && !found[1].text) << c.form;
    EXPECT_TRUE(found[2].present && !found[2].text) << c.form;
    EXPECT_FALSE(found[3].present || found[3].text) << c.form;
    const std::vector<PlistEntry> damaged =
        plist_entries(c.document.substr(0, c.document.size() - 3), keys);
    for (const PlistEntry& e : damaged) EXPECT_FALSE(e.present || e.text) << c.form;
  }
}

TEST(InfoPlist, SeveralKeysInOnePassGiveWhatEachKeyGivesAlone) {
  const std::vector<std::string_view> keys = {kId,       kVersion, "Nested",      kId,
                                              "Missing", "Empty",  "CFBundleName"};
  std::vector<std::string> inputs;
  for (const char* dir : {"plists", "info-plists", "info-plists/binary"}) {
    for (const auto& entry : std::filesystem::directory_iterator(kFixtures + "/" + dir)) {
      const std::string ext = entry.path().extension().string();
      if (entry.is_regular_file() && (ext == ".plist" || ext == ".bplist"))
        inputs.push_back(read_file(entry.path()));
    }
  }
  ASSERT_GT(inputs.size(), 40u);
  BplistWriter w;
  w.add(head(0xD, 3) + refs({1, 3, 5, 2, 4, 6}));
  w.add(utf16(u"CFBundleIdentifier"));
  w.add(ascii("com.example.utf16"));
  w.add(utf16(u"CFBundleShortVersionString"));
  w.add(utf16(u"7.\u00E9"));
  w.add(utf16(u"CFBundleIdentifier"));  // the same key again: the first entry counts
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
      ASSERT_EQ(values[i], plist_string_value(inputs[n], keys[i]))
          << "input " << n << ", key " << keys[i];
    }
  }
  const std::vector<Value> text = plist_string_values(load("plists/text.plist"), keys);
  EXPECT_EQ(text[0], "com.example.Demo&Co");
  EXPECT_EQ(text[3], "com.example.Demo&Co");
  EXPECT_EQ(text[2], kNone);  // a dictionary
  EXPECT_EQ(text[4], kNone);
  EXPECT_EQ(text[5], "");
  const std::vector<Value> from_utf16 =
      plist_string_values(w.finish(), std::vector<std::string_view>{kId, kVersion});
  EXPECT_EQ(from_utf16[0], "com.example.utf16");
  EXPECT_EQ(from_utf16[1], "7.\xC3\xA9");
}

}  // namespace
