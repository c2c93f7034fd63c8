// Directory identities, the read-back of recorded numbers, the atomic
// exchange and stamping, on real directories.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "checks/dir_identity.h"
#include "support/support.h"

namespace fs = std::filesystem;

namespace {

// Access and modification times in nanoseconds, whatever the platform names
// the fields.
template <class Stat>
std::int64_t ns(const Stat& st, bool access) {
  // Stat is a template parameter, so the branch not taken is discarded without being instantiated.
  // A field name the platform lacks therefore never has to compile, which would not hold if this
  // were an ordinary function.
  if constexpr (requires { st.st_atim; }) {
    const auto& t = access ? st.st_atim : st.st_mtim;
    // Seconds are widened to 64 bits before the multiplication, so the product is not computed in
    // a narrower time type. 2 s plus 500000 ns gives 2000500000.
    return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
  } else {
    const auto& t = access ? st.st_atimespec : st.st_mtimespec;
    return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
  }
}

// Wall-clock time on the same scale as ns(), but read in whole microseconds, so the result is a
// multiple of 1000. The stamping tests use these readings as bounds for file times.
std::int64_t now_ns() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return std::int64_t{tv.tv_sec} * 1'000'000'000 + std::int64_t{tv.tv_usec} * 1000;
}

std::string read_marker(const std::string& dir) { return read_file(dir + "/marker"); }

class DirIdentityTest : public testing::Test {
 protected:
  // A directory holding a file "marker" with `text`, so that a build can be
  // told by its contents as well as by its inode number.
  std::string make_build(const std::string& name, const std::string& text) {
    const std::string dir = root_ + "/" + name;
    fs::create_directories(dir);
    write_file(dir + "/marker", text);
    return dir;
  }

  TempDir tmp_;
  const std::string root_ = tmp_.path;
};

TEST_F(DirIdentityTest, ProbeTakesOnlyDirectories) {
  const std::string dir = make_build("Orvanta.app", "previous");
  write_file(root_ + "/file", "x");
  fs::create_directory_symlink(dir, root_ + "/link-to-dir");
  fs::create_symlink(root_ + "/nowhere", root_ + "/dangling");

  DirIdentity id{};
  ASSERT_EQ(probe_dir(dir.c_str(), id), 0);
  const struct stat st = lstat_of(dir);
  EXPECT_EQ(id.dev, narrow_dev(st.st_dev));
  EXPECT_EQ(id.ino, static_cast<std::uint64_t>(st.st_ino));

  const struct {
    std::string path;
    int probe;
    int presence;
  } cases[] = {
      {root_ + "/file", ENOTDIR, 0},
      {root_ + "/link-to-dir", ENOTDIR, 0},
      {root_ + "/dangling", ENOTDIR, 0},
      {root_ + "/missing", ENOENT, ENOENT},
      {root_ + "/file/below", ENOTDIR, ENOTDIR},
      {dir, 0, 0},
      // Trailing slashes would make lstat follow a link in the last
      // component; the entry itself is examined instead.
      {root_ + "/link-to-dir/", ENOTDIR, 0},
      {root_ + "/link-to-dir//", ENOTDIR, 0},
      {root_ + "/dangling/", ENOTDIR, 0},
      {root_ + "/file/", ENOTDIR, 0},
      {root_ + "/missing/", ENOENT, ENOENT},
      {dir + "/", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    DirIdentity untouched{7, 7};
    EXPECT_EQ(probe_dir(c.path.c_str(), untouched), c.probe);
    EXPECT_EQ(lstat_error(c.path.c_str()), c.presence);
  }
}

TEST(RecordedNumbers, ReadBackIsLenient) {
  // Parsing skips leading whitespace, takes at most one sign, then reads digits up to the first
  // other character; with no digits the result is 0. Both readings share the same 64 bits: "-12"
  // is 2^64 - 12 unsigned, and 10^23 - 1 wraps 5421 times to leave 200376420520689663.
  const struct {
    // The view's length ends the input, not a terminator: the first three characters of "123456"
    // read as 123. An embedded NUL stops the digits like any other non-digit.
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
  // The low 32 bits are reinterpreted as signed, so 0x80000005 becomes -2147483648 + 5.
  EXPECT_EQ(narrow_dev(static_cast<dev_t>(0x80000005u)), INT32_MIN + 5);
  EXPECT_EQ(narrow_dev(static_cast<dev_t>(0xFFFFFFFFu)), -1);

  // The recorded text is reduced to 32 bits before comparing: 4294967291 is 2^32 - 5 and matches
  // -5, and 4294967296 is 2^32 and matches 0. Text without digits reads as 0, so "abc" matches
  // device 0 but not device 7.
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

  // 4294967308 is 2^32 + 12, so it would wrongly equal 12 if inode numbers were cut to 32 bits. An
  // empty record reads as 0 and matches inode 0.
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
TEST_F(DirIdentityTest, RecordedIdentityRoundTrips) {
  const std::string dir = make_build("Orvanta.app", "previous");
  // Both directories exist at the same time on one filesystem, so their inode numbers must differ.
  const std::string other = make_build(".Orvanta-next-1.app", "new");
  DirIdentity id{}, other_id{};
  ASSERT_EQ(probe_dir(dir.c_str(), id), 0);
  ASSERT_EQ(probe_dir(other.c_str(), other_id), 0);

  char dev[64], ino[64];
  std::snprintf(dev, sizeof dev, "%lld", static_cast<long long>(id.dev));
  std::snprintf(ino, sizeof ino, "%llu", static_cast<unsigned long long>(id.ino));
  EXPECT_TRUE(same_volume(dev, id));
  EXPECT_TRUE(same_directory(ino, id));
  EXPECT_FALSE(same_directory(ino, other_id));

  for (const dev_t raw : {static_cast<dev_t>(0x80000000u), static_cast<dev_t>(0xFFFFFFFEu),
                          static_cast<dev_t>(0x8765ABCDu)}) {
    // Setting bit 63 gives inode 9223372036854775850, which is beyond the signed range and so
    // exercises the unsigned format and read-back.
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

TEST_F(DirIdentityTest, ExchangeCrossesInodeNumbers) {
  // Created under root_, so both layouts stay on one filesystem; a rename cannot cross from one to
  // another.
  fs::create_directory(root_ + "/elsewhere");
  const struct {
    const char* what;
    std::string a;
    std::string b;
  } layouts[] = {
      {"one directory", root_ + "/Orvanta.app", root_ + "/.Orvanta-next-1.app"},
      {"two directories", root_ + "/Orvanta Beta.app", root_ + "/elsewhere/.Orvanta-next-2.app"},
  };
  for (const auto& l : layouts) {
    SCOPED_TRACE(l.what);
    // make_build prepends root_ and a slash, so both are cut off here; the second layout's b
    // becomes "elsewhere/.Orvanta-next-2.app".
    make_build(l.a.substr(root_.size() + 1), "previous");
    make_build(l.b.substr(root_.size() + 1), "new");
    DirIdentity a_before{}, b_before{}, a_after{}, b_after{};
    ASSERT_EQ(probe_dir(l.a.c_str(), a_before), 0);
    ASSERT_EQ(probe_dir(l.b.c_str(), b_before), 0);

    ASSERT_EQ(exchange_dirs(l.a.c_str(), l.b.c_str()), 0);

    ASSERT_EQ(probe_dir(l.a.c_str(), a_after), 0);
    ASSERT_EQ(probe_dir(l.b.c_str(), b_after), 0);
    // The inode numbers show that the directories themselves changed places, and the markers show
    // that their contents went with them.
    EXPECT_EQ(a_after.ino, b_before.ino);
    EXPECT_EQ(b_after.ino, a_before.ino);
    EXPECT_EQ(read_marker(l.a), "new");
    EXPECT_EQ(read_marker(l.b), "previous");
  }
}

TEST_F(DirIdentityTest, FailedExchangeChangesNothing) {
  const std::string dest = make_build("Orvanta.app", "previous");
  const std::string missing = root_ + "/.Orvanta-next-1.app";
  DirIdentity before{}, after{};
  ASSERT_EQ(probe_dir(dest.c_str(), before), 0);

  // The missing path is tried on each side, since an exchange needs both entries to exist.
  EXPECT_EQ(exchange_dirs(dest.c_str(), missing.c_str()), ENOENT);
  EXPECT_EQ(exchange_dirs(missing.c_str(), dest.c_str()), ENOENT);

  ASSERT_EQ(probe_dir(dest.c_str(), after), 0);
  EXPECT_EQ(after.ino, before.ino);
  EXPECT_EQ(read_marker(dest), "previous");
  EXPECT_EQ(lstat_error(missing.c_str()), ENOENT);
}

TEST_F(DirIdentityTest, StampSetsBothTimesToOneReading) {
  const std::string dir = make_build("Orvanta.app", "previous");
  // The two old times differ from each other and lie far in the past, so neither the equality nor
  // the lower bound below can hold unless the stamp took effect.
  const struct timeval old_times[2] = {{1000, 250}, {2000, 500}};
  ASSERT_EQ(utimes(dir.c_str(), old_times), 0);
  const std::int64_t marker_mtime = ns(lstat_of(dir + "/marker"), false);

  // The two readings must enclose the call directly, as they bound the stamped time from both
  // sides.
  const std::int64_t before = now_ns();
  stamp_now(dir.c_str());
  const std::int64_t after = now_ns();

  const struct stat st = lstat_of(dir);
  EXPECT_EQ(ns(st, true), ns(st, false));
  // A whole number of microseconds matches the precision of now_ns(), so the bounds below compare
  // values of the same grain.
  EXPECT_EQ(ns(st, false) % 1000, 0);
  EXPECT_GE(ns(st, false), before);
  EXPECT_LE(ns(st, false), after);
  // Only the bundle directory itself is stamped.
  EXPECT_EQ(ns(lstat_of(dir + "/marker"), false), marker_mtime);
}

TEST_F(DirIdentityTest, StampFailureNamesThePath) {
  const std::string missing = root_ + "/Orvanta.app";
  // The statement runs in a child process, so its exit with status 1 does not end the test
  // program; the matcher is applied to what the child wrote to stderr.
  EXPECT_EXIT(stamp_now(missing.c_str()), testing::ExitedWithCode(1),
              failure_line("cannot stamp " + missing + ": " + std::strerror(ENOENT)));
}

TEST_F(DirIdentityTest, RenameAndStampMovesTheBuildAndStampsIt) {
  const std::string staged = make_build(".Orvanta-next-1.app", "previous");
  const std::string backup = root_ + "/.Orvanta-previous-1.app";
  const struct timeval old_times[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(utimes(staged.c_str(), old_times), 0);
  DirIdentity before{}, after{};
  ASSERT_EQ(probe_dir(staged.c_str(), before), 0);

  const std::int64_t start = now_ns();
  rename_and_stamp(staged.c_str(), backup.c_str(),
                   "backup rename failed (%s); recovery completes it");

  EXPECT_EQ(lstat_error(staged.c_str()), ENOENT);
  ASSERT_EQ(probe_dir(backup.c_str(), after), 0);
  // An unchanged inode number shows that the directory was moved, not copied to the new name.
  EXPECT_EQ(after.ino, before.ino);
  const struct stat st = lstat_of(backup);
  EXPECT_EQ(ns(st, true), ns(st, false));
  // The old time of 1000 s would fail this bound, so a rename without the stamp is detected.
  EXPECT_GE(ns(st, false), start);
}

TEST_F(DirIdentityTest, RenameFailureUsesTheCallersMessage) {
  const std::string backup = make_build(".Orvanta-previous-1.app", "previous");
  // The target holds its own marker, so a rename that replaced it would show in the last check.
  const std::string occupied = make_build(".Orvanta-next-failed-1.app", "other");
  const std::string missing = root_ + "/.Orvanta-next-1.app";
  const std::string enoent = std::strerror(ENOENT);
  const std::string eexist = std::strerror(EEXIST);
  const struct {
    std::string from;
    std::string to;
    PathMessage fmt;
    std::string message;
  } cases[] = {
      {missing, root_ + "/.Orvanta-previous-2.app",
       "backup rename failed (%s); recovery completes it",
       "backup rename failed (" + enoent + "); recovery completes it"},
      {backup, occupied, "recovery set-aside rename failed: %s",
       "recovery set-aside rename failed: " + eexist},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fmt.format);
    // The child works on the same real directories, so changes it made would outlive it. That is
    // why the markers can be checked from the parent after the loop.
    EXPECT_EXIT(rename_and_stamp(c.from.c_str(), c.to.c_str(), c.fmt), testing::ExitedWithCode(1),
                failure_line(c.message));
  }
  EXPECT_EQ(read_marker(backup), "previous");
  EXPECT_EQ(read_marker(occupied), "other");
}

}  // namespace
