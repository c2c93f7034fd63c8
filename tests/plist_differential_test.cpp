// The Info.plist reader against Python's plistlib on generated property
// lists in both encodings, sound and damaged: for the two keys the program
// reads, both must agree on the value or on there being none.  Where the
// reader is stricter than plistlib on purpose, the generator says so and
// why (tests/differential/plist_gen.py lists those rules).
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "info_plist/info_plist.h"
#include "support/support.h"

namespace {

std::string hex(const std::string& s) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TEST(PlistDifferential, AgreesWithPlistlib) {
  TempDir dir;
  // BP_PLIST_DIFF_COUNT and BP_PLIST_DIFF_SEED make a longer or another run.
  const char* count = std::getenv("BP_PLIST_DIFF_COUNT");
  const char* seed = std::getenv("BP_PLIST_DIFF_SEED");
  std::string cmd = std::string("python3 '") + BP_SOURCE_DIR +
                    "/tests/differential/plist_gen.py' '" + dir.path + "' " +
                    (count ? count : "400") + " " + (seed ? seed : "20261216");
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;

  std::istringstream rows(read_file(dir / "expected.tsv"));
  std::string line;
  int compared = 0;
  int disagreements = 0;
  while (std::getline(rows, line)) {
    std::istringstream fields(line);
    std::string name, key, expected, why;
    std::getline(fields, name, '\t');
    std::getline(fields, key, '\t');
    std::getline(fields, expected, '\t');
    std::getline(fields, why, '\t');
    // The reader gives no value for a value that is not a string.
    if (expected == "<not-string>") expected = "<absent>";
    std::optional<std::string> got = plist_string_value(read_file(dir / name), key);
    std::string actual = got ? hex(*got) : "<absent>";
    ++compared;
    if (actual != expected && ++disagreements <= 10) {
      ADD_FAILURE() << name << " " << key << ": expected " << expected << " (" << why
                    << "), reader " << actual;
    }
  }
  EXPECT_EQ(disagreements, 0) << "of " << compared;
  EXPECT_GT(compared, 0);
}

}  // namespace
