// The read-back of recorded numbers and their comparison with probed
// identities.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "checks/dir_identity.h"
#include "support/support.h"

namespace fs = std::filesystem;

namespace {

TEST(RecordedNumbers, ReadBackIsLenient) {
  const struct {
    std::string_view text;
    std::int64_t as_signed;
    std::uint64_t as_unsigned;
  } cases[] = {
      {"12", 12, 12},
      {"  12", 12, 12},
      {"\t\n\v\f\r 12", 12, 12},
      {"+12", 12, 12},
      {"-12", -12, UINT64_MAX - 11},
      {"12abc", 12, 12},
      {"12 34", 12, 12},
      {"abc", 0, 0},
      {"", 0, 0},
      {"-", 0, 0},
      {"+-1", 0, 0},
      {"--1", 0, 0},
      {"- 1", 0, 0},
      {"0x1f", 0, 0},
      {"9223372036854775807", INT64_MAX, 9223372036854775807ULL},
      {"9223372036854775808", INT64_MIN, 9223372036854775808ULL},
      {"-9223372036854775808", INT64_MIN, 9223372036854775808ULL},
      {"18446744073709551615", -1, UINT64_MAX},
      // Past 64 bits the value wraps; what matters is that it is defined.
      {"18446744073709551616", 0, 0},
      {"99999999999999999999999", 200376420520689663, 200376420520689663ULL},
      {std::string_view("123456", 3), 123, 123},
      {std::string_view("7\0"
                        "9",
                        3),
       7, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(recorded_signed(c.text), c.as_signed);
    EXPECT_EQ(recorded_unsigned(c.text), c.as_unsigned);
  }
}

TEST(RecordedNumbers, ComparesVolumeOver32BitsAndDirectoryOver64) {
  EXPECT_EQ(narrow_dev(static_cast<dev_t>(5)), 5);
  EXPECT_EQ(narrow_dev(static_cast<dev_t>(0x80000005u)), INT32_MIN + 5);
  EXPECT_EQ(narrow_dev(static_cast<dev_t>(0xFFFFFFFFu)), -1);

  const struct {
    std::string_view recorded;
    std::int32_t dev;
    bool same;
  } volumes[] = {
      {"-5", -5, true},
      {"4294967291", -5, true},  // the same low 32 bits, written unsigned
      {"-2147483648", INT32_MIN, true},
      {"2147483648", INT32_MIN, true},
      {"4294967296", 0, true},
      {" 7x", 7, true},
      {"7", 8, false},
      {"-5", 5, false},
      {"abc", 0, true},
      {"abc", 7, false},
  };
  for (const auto& c : volumes) {
    SCOPED_TRACE(std::string(c.recorded));
    EXPECT_EQ(same_volume(c.recorded, DirIdentity{c.dev, 1}), c.same);
  }

  const struct {
    std::string_view recorded;
    std::uint64_t ino;
    bool same;
  } directories[] = {
      {"12abc", 12, true},
      {"13", 12, false},
      {"9223372036854775813", (1ULL << 63) + 5, true},
      {"18446744073709551615", UINT64_MAX, true},
      {"4294967308", 12, false},  // no narrowing of inode numbers
      {"", 0, true},
  };
  for (const auto& c : directories) {
    SCOPED_TRACE(std::string(c.recorded));
    EXPECT_EQ(same_directory(c.recorded, DirIdentity{3, c.ino}), c.same);
  }
}

// Recorded as prepare records them, identities read back equal; a device
// number with its top bit set comes back through its minus sign.
TEST(RecordedNumbers, RecordedIdentityRoundTrips) {
  TempDir root;
  fs::create_directory(root / "Orvanta.app");
  fs::create_directory(root / ".Orvanta-next-1.app");
  DirIdentity id{}, other_id{};
  ASSERT_EQ(probe_path((root / "Orvanta.app").c_str(), id), 0);
  ASSERT_EQ(probe_path((root / ".Orvanta-next-1.app").c_str(), other_id), 0);

  char dev[64], ino[64];
  std::snprintf(dev, sizeof dev, "%lld", static_cast<long long>(id.dev));
  std::snprintf(ino, sizeof ino, "%llu", static_cast<unsigned long long>(id.ino));
  EXPECT_TRUE(same_volume(dev, id));
  EXPECT_TRUE(same_directory(ino, id));
  EXPECT_FALSE(same_directory(ino, other_id));

  for (const dev_t raw : {static_cast<dev_t>(0x80000000u), static_cast<dev_t>(0xFFFFFFFEu),
                          static_cast<dev_t>(0x8765ABCDu)}) {
    const DirIdentity high{narrow_dev(raw), (1ULL << 63) | 42};
    ASSERT_LT(high.dev, 0);
    std::snprintf(dev, sizeof dev, "%lld", static_cast<long long>(high.dev));
    std::snprintf(ino, sizeof ino, "%llu", static_cast<unsigned long long>(high.ino));
    SCOPED_TRACE(dev);
    EXPECT_EQ(dev[0], '-');
    EXPECT_TRUE(same_volume(dev, high));
    EXPECT_TRUE(same_directory(ino, high));
  }
}

}  // namespace
