// A bundle's values on real bundle directories: where the Info.plist is looked
// for, both encodings, files that are not plain property lists, the size
// limit, and the identifier as the steps hold it against the record.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "info_plist/bundle_value.h"
#include "info_plist/info_plist.h"
#include "support/bundle_read.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;

const std::string kFixtures = BP_FIXTURES;

std::string fixture(const std::string& relative) {
  const std::string path = kFixtures + "/" + relative;
  if (!exists(path)) throw std::runtime_error("missing fixture " + path);
  return read_file(path);
}

std::string plist_with_id(const std::string& id) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
         "\t<key>CFBundleIdentifier</key>\n\t<string>" +
         id + "</string>\n</dict>\n</plist>\n";
}

// A bundle directory with `content` written at `relative` inside it.
std::string bundle_with(const TempDir& tmp, const std::string& name, const std::string& relative,
                        const std::string& content) {
  const std::string bundle = tmp / name;
  fs::create_directories(fs::path(bundle + "/" + relative).parent_path());
  write_file(bundle + "/" + relative, content);
  return bundle;
}

// The value as a std::string, or "<none>".
std::string value_of(const std::string& bundle, const char* key) {
  const OwnedText text = bundle_value_of(bundle, key);
  return text ? std::string(text.get()) : "<none>";
}

TEST(BundleValue, ReadsContentsInfoPlistInBothEncodings) {
  TempDir tmp;
  for (const char* file : {"text.plist", "text.bplist"}) {
    SCOPED_TRACE(file);
    const std::string bundle = bundle_with(tmp, std::string(file) + ".app", "Contents/Info.plist",
                                           fixture(std::string("plists/") + file));
    EXPECT_EQ(value_of(bundle, kBundleIdentifierKey), "com.example.Demo&Co");
    // Non-ASCII text comes back as its UTF-8 bytes.
    EXPECT_EQ(value_of(bundle, kBundleShortVersionKey),
              "2.0 <beta> <rc> & \"1\"'\xC3\x9C\" \xE7\x89\x88\xE6\x9C\xAC \xF0\x9F\x9A\x80");
  }
}

TEST(BundleValue, WhereTheInfoPlistIsLookedFor) {
  TempDir tmp;
  // A bundle without Contents/ keeps it at its root; with an empty
  // Contents/ it has none, as CoreFoundation reads none.
  const std::string flat =
      bundle_with(tmp, "Flat.app", "Info.plist", plist_with_id("com.example.flat"));
  EXPECT_EQ(value_of(flat, kBundleIdentifierKey), "com.example.flat");
  fs::create_directories(flat + "/Contents");
  EXPECT_EQ(value_of(flat, kBundleIdentifierKey), "<none>");

  // Contents/Info.plist is preferred to the root one.
  const std::string both =
      bundle_with(tmp, "Both.app", "Info.plist", plist_with_id("com.example.root"));
  fs::create_directories(both + "/Contents");
  write_file(both + "/Contents/Info.plist", plist_with_id("com.example.contents"));
  EXPECT_EQ(value_of(both, kBundleIdentifierKey), "com.example.contents");

  // A damaged Contents/Info.plist is not passed over for the root one.
  write_file(both + "/Contents/Info.plist", "<plist><dict><key>CFBundleIdentifier</key>");
  EXPECT_EQ(value_of(both, kBundleIdentifierKey), "<none>");
}

TEST(BundleValue, NoValueWithoutAReadablePlainFile) {
  TempDir tmp;
  const std::string valid = plist_with_id("com.example.app");

  fs::create_directories(tmp / "Empty.app");
  const std::string empty_file = bundle_with(tmp, "EmptyFile.app", "Contents/Info.plist", "");
  const std::string plain_file = tmp / "File.app";
  write_file(plain_file, valid);
  const std::string dir_plist = tmp / "Dir.app";
  fs::create_directories(dir_plist + "/Contents/Info.plist");
  // A FIFO must not make the read wait for a writer.
  const std::string fifo = tmp / "Fifo.app";
  fs::create_directories(fifo + "/Contents");
  ASSERT_EQ(mkfifo((fifo + "/Contents/Info.plist").c_str(), 0600), 0);
  const std::string integer_id =
      bundle_with(tmp, "Int.app", "Contents/Info.plist", fixture("plists/integer-id.bplist"));

  for (const std::string& bundle : {tmp / "Missing.app", tmp / "Empty.app", empty_file, plain_file,
                                    dir_plist, fifo, integer_id}) {
    SCOPED_TRACE(bundle);
    EXPECT_EQ(value_of(bundle, kBundleIdentifierKey), "<none>");
  }
  // The integer identifier spoils nothing else.
  EXPECT_EQ(value_of(integer_id, kBundleShortVersionKey), "1.0");
}

TEST(BundleValue, FilesAboveTheSizeLimitAreNotRead) {
  TempDir tmp;
  // A valid list padded with trailing white space: exactly the limit is read,
  // one byte more is not.
  std::string content = plist_with_id("com.example.big");
  content.resize(kInfoPlistMaxBytes, '\n');
  const std::string at_limit = bundle_with(tmp, "Limit.app", "Contents/Info.plist", content);
  EXPECT_EQ(value_of(at_limit, kBundleIdentifierKey), "com.example.big");
  content += '\n';
  const std::string over = bundle_with(tmp, "Over.app", "Contents/Info.plist", content);
  EXPECT_EQ(value_of(over, kBundleIdentifierKey), "<none>");
}

// Both values, read in one pass: from either encoding, a flat bundle, a
// value that is not a string, and every way of giving no value at all.
TEST(BundleValues, BothInOnePass) {
  TempDir tmp;
  const std::string fifo = tmp / "Fifo.app";
  fs::create_directories(fifo + "/Contents");
  ASSERT_EQ(mkfifo((fifo + "/Contents/Info.plist").c_str(), 0600), 0);
  std::string over = plist_with_id("com.example.big");
  over.resize(kInfoPlistMaxBytes + 1, '\n');
  const struct {
    std::string bundle;
    const char* identifier;  // null: no value
    const char* version;
  } cases[] = {
      {bundle_with(tmp, "Xml.app", "Contents/Info.plist", fixture("plists/text.plist")),
       "com.example.Demo&Co",
       "2.0 <beta> <rc> & \"1\"'\xC3\x9C\" \xE7\x89\x88\xE6\x9C\xAC \xF0\x9F\x9A\x80"},
      {bundle_with(tmp, "Binary.app", "Contents/Info.plist", fixture("plists/text.bplist")),
       "com.example.Demo&Co",
       "2.0 <beta> <rc> & \"1\"'\xC3\x9C\" \xE7\x89\x88\xE6\x9C\xAC \xF0\x9F\x9A\x80"},
      {bundle_with(tmp, "Flat.app", "Info.plist", plist_with_id("com.example.flat")),
       "com.example.flat", nullptr},
      {bundle_with(tmp, "Int.app", "Contents/Info.plist", fixture("plists/integer-id.bplist")),
       nullptr, "1.0"},
      {bundle_with(tmp, "Damaged.app", "Contents/Info.plist",
                   "<plist><dict><key>CFBundleIdentifier</key>"),
       nullptr, nullptr},
      {bundle_with(tmp, "Over.app", "Contents/Info.plist", over), nullptr, nullptr},
      {bundle_with(tmp, "EmptyFile.app", "Contents/Info.plist", ""), nullptr, nullptr},
      {fifo, nullptr, nullptr},
      {tmp / "Missing.app", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bundle);
    const BundleValues values = bundle_values_of(c.bundle);
    const std::string identifier = values.identifier ? values.identifier.get() : "<none>";
    const std::string version = values.short_version ? values.short_version.get() : "<none>";
    EXPECT_EQ(identifier, c.identifier != nullptr ? c.identifier : "<none>");
    EXPECT_EQ(version, c.version != nullptr ? c.version : "<none>");
    EXPECT_EQ(identifier, value_of(c.bundle, kBundleIdentifierKey));
    EXPECT_EQ(version, value_of(c.bundle, kBundleShortVersionKey));
  }
}

// The identifier a step holds against the record: read byte for byte from
// either encoding, and no value at all where the Info dictionary holds none
// as a string (the steps then refuse a build they install, "cannot read
// bundle identity at ...", and need nothing more from one they set aside).
TEST(BundleValue, TheIdentifierAsTheStepsHoldItAgainstTheRecord) {
  TempDir tmp;
  const std::string xml =
      bundle_with(tmp, "A.app", "Contents/Info.plist", plist_with_id("com.example.app"));
  const std::string binary =
      bundle_with(tmp, "B.app", "Contents/Info.plist", fixture("plists/text.bplist"));
  const std::string other =
      bundle_with(tmp, "Other.app", "Contents/Info.plist", plist_with_id("com.Example.App"));
  const std::string integer =
      bundle_with(tmp, "Int.app", "Contents/Info.plist", fixture("plists/integer-id.plist"));
  const std::string nested =
      bundle_with(tmp, "Nested.app", "Contents/Info.plist", fixture("plists/nested-only.bplist"));
  const std::string missing = tmp / "Missing.app";
  const struct {
    std::string bundle;
    const char* identifier;  // null: no value
  } cases[] = {
      {xml, "com.example.app"},
      {binary, "com.example.Demo&Co"},
      // Compared byte for byte by the steps: another case is another edition.
      {other, "com.Example.App"},
      {integer, nullptr},
      {nested, nullptr},
      {missing, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bundle);
    const OwnedText id = bundle_value_of(c.bundle, kBundleIdentifierKey);
    if (c.identifier == nullptr) {
      EXPECT_FALSE(id) << id.get();
    } else {
      ASSERT_TRUE(id);
      EXPECT_STREQ(id.get(), c.identifier);
    }
  }
}

}  // namespace
