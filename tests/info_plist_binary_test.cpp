// The binary reader: crafted files with odd widths and damage, objects
// that share offsets or bytes, each object kind, and the offset table and
// references.  How the binary fixtures were made:
// tests/fixtures/make_plist_fixtures.py.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "info_plist/info_plist.h"
#include "info_plist_test.h"
#include "support/bplist_writer.h"

namespace {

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
      // A key twice: the first entry counts, as in CoreFoundation.
      {"duplicate-key", kId, "com.example.first"},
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
    EXPECT_EQ(plist_string_value(load(std::string("plists/") + c.file + ".bplist"), c.key),
              c.expected);
  }
}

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
      {"integer of 4 bytes", std::string("\x12") + be(7, 4), ok},
      {"integer of 8 bytes", std::string("\x13") + be(7, 8), ok},
      {"integer of 16 bytes", std::string("\x14") + be(7, 16), ok},
      {"integer of 32 bytes", std::string("\x15") + be(7, 32), kNone},
      {"real of 4 bytes", std::string("\x22") + be(0x3F800000, 4), ok},
      {"real of 8 bytes", std::string("\x23") + be(0x3FF0000000000000, 8), ok},
      {"real of 2 bytes", std::string("\x21\x3C\x00", 3), kNone},
      {"real of 16 bytes", std::string("\x24") + be(0, 16), kNone},
      {"date of 8 bytes", std::string("\x33") + be(0, 8), ok},
      {"date, first second of year 1", std::string("\x33") + be(0xC22D63C37F000000, 8),
       ok},  // -63113904000.0
      {"date, last second of year 9999", std::string("\x33") + be(0x424D62D23C7F8000, 8),
       ok},  // 252423993599.0
      {"date before year 1 (plistlib)", std::string("\x33") + be(0xC22D63C37F000001, 8), kNone},
      {"date in year 10000 (plistlib)", std::string("\x33") + be(0x424D62D23C800000, 8),
       kNone},  // 252423993600.0
      {"date, NaN (plistlib)", std::string("\x33") + be(0x7FF8000000000000, 8), kNone},
      {"date of 4 bytes", std::string("\x32") + be(0, 4), kNone},
      {"UID of 1 byte", "\x80\x05", ok},
      {"UID of 4 bytes", std::string("\x83") + be(0xFFFFFFFF, 4), ok},
      {"UID of 8 bytes within 32 bits", std::string("\x87") + be(0xFFFFFFFF, 8), ok},
      {"UID beyond 32 bits", std::string("\x84") + be(0x100000000, 5), kNone},
      {"data", "\x43xyz", ok},
      {"data with its length as an integer", "\x4F\x10\x03xyz", ok},
      {"length after a marker that is no integer", "\x4F\x20\x03xyz", kNone},
      {"length as a 16-byte integer", std::string("\x4F\x14") + be(3, 16) + "xyz", kNone},
      {"UTF-8 string marker", "\x73xyz", kNone},
      {"set", std::string("\xC1") + be(2, 4), kNone},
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
  for (int i = 0; i < 250; ++i) few.alias(8);                   // 255 objects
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
      {"an entry no one refers to points past the objects",
       [&] {
         BplistWriter w = with_extra("\x09");
         w.alias(w.data.size());
         return w.finish();
       }(),
       kNone},
      {"the top object before the objects", patched(table, be(7, 4)), kNone},
      // Extra: an array holding the value under two references of one
      // offset, then the value's own reference again.
      {"two references to one offset",
       [&] {
         BplistWriter w = with_extra(head(0xA, 3) + refs({5, 6, 2}));
         w.alias(w.offsets[2]);
         w.alias(w.offsets[2]);
         return w.finish();
       }(),
       ok},
      {"a reference into the middle of an object",
       [&] {
         BplistWriter w = with_extra(head(0xA, 1) + refs({5}));
         w.alias(w.offsets[2] + 1);  // the length byte of "com.example.app"
         return w.finish();
       }(),
       kNone},
      {"an array holding itself through another entry",
       [&] {
         BplistWriter w = with_extra(head(0xA, 1) + refs({5}));
         w.alias(w.offsets[4]);
         return w.finish();
       }(),
       kNone},
      {"a dictionary as a key",
       [&] {
         BplistWriter w = with_extra(head(0xD, 1) + refs({5, 2}));
         w.add(head(0xD, 0));
         return w.finish();
       }(),
       kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(plist_string_value(c.file, kId), c.expected);
  }
}

}  // namespace
