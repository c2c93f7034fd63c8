// The moves inside the app directory on real directories: the probes, the
// atomic exchange, the no-replace rename, the stamp, and the reads through a
// bundle's descriptor, each by a name relative to the opened directory.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "moves/moves.h"
#include "support/support.h"

namespace fs = std::filesystem;

namespace {

// Access and modification times in nanoseconds, whatever the platform names
// the fields.
template <class Stat>
std::int64_t ns(const Stat& st, bool access) {
  if constexpr (requires { st.st_atim; }) {
    const auto& t = access ? st.st_atim : st.st_mtim;
    return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
  } else {
    const auto& t = access ? st.st_atimespec : st.st_mtimespec;
    return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
  }
}

std::int64_t now_ns() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return std::int64_t{tv.tv_sec} * 1'000'000'000 + std::int64_t{tv.tv_usec} * 1000;
}

std::string read_marker(const std::string& dir) { return read_file(dir + "/marker"); }

class Moves : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(app_dir_open(root_.path.c_str(), app_), 0); }
  void TearDown() override { close(app_.fd); }

  // A directory holding a file "marker" with `text`, so that a build can be
  // told by its contents as well as by its inode number.
  std::string make_build(const std::string& name, const std::string& text) {
    const std::string dir = root_ / name;
    fs::create_directories(dir);
    write_file(dir + "/marker", text);
    return dir;
  }

  DirIdentity identity(const std::string& name) {
    DirIdentity id{};
    EXPECT_EQ(probe_at(app_, name.c_str(), id), 0) << name;
    return id;
  }

  TempDir root_;
  AppDir app_;
};

TEST_F(Moves, ProbesTakeOnlyDirectoriesAndNeverFollowALink) {
  const std::string dir = make_build("Orvanta.app", "previous");
  write_file(root_ / "file", "x");
  fs::create_directory_symlink(dir, root_ / "link-to-dir");
  fs::create_symlink(root_ / "nowhere", root_ / "dangling");

  const struct stat st = lstat_of(dir);
  const DirIdentity id = identity("Orvanta.app");
  EXPECT_EQ(id.dev, narrow_dev(st.st_dev));
  EXPECT_EQ(id.ino, static_cast<std::uint64_t>(st.st_ino));
  EXPECT_EQ(app_.id.ino, static_cast<std::uint64_t>(lstat_of(root_.path).st_ino));

  // By name inside the opened directory, and by a whole path (status looks
  // at a recorded path whose directory failed the checks that way).
  const struct {
    std::string name;
    int probe;     // 0 or the error
    int presence;  // 0 or the error
  } cases[] = {
      {"file", ENOTDIR, 0},        {"link-to-dir", ENOTDIR, 0}, {"dangling", ENOTDIR, 0},
      {"missing", ENOENT, ENOENT}, {"Orvanta.app", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DirIdentity ignored{};
    errno = 0;
    EXPECT_EQ(probe_at(app_, c.name.c_str(), ignored) == 0 ? 0 : errno, c.probe);
    EXPECT_EQ(probe_path((root_ / c.name).c_str(), ignored) == 0 ? 0 : errno, c.probe);
    EXPECT_EQ(present_at(app_, c.name.c_str()) == 0 ? 0 : errno, c.presence);
    EXPECT_EQ(present_path((root_ / c.name).c_str()) == 0 ? 0 : errno, c.presence);
  }
  // Trailing slashes would make the system follow a link in the last
  // component; the entry itself is examined instead.
  const struct {
    std::string path;
    int probe;
    int presence;
  } paths[] = {
      {root_ / "link-to-dir/", ENOTDIR, 0},
      {root_ / "link-to-dir//", ENOTDIR, 0},
      {root_ / "dangling/", ENOTDIR, 0},
      {root_ / "file/", ENOTDIR, 0},
      {root_ / "missing/", ENOENT, ENOENT},
      {root_ / "file/below", ENOTDIR, ENOTDIR},
      {dir + "/", 0, 0},
  };
  for (const auto& c : paths) {
    SCOPED_TRACE(c.path);
    DirIdentity ignored{};
    EXPECT_EQ(probe_path(c.path.c_str(), ignored) == 0 ? 0 : errno, c.probe);
    EXPECT_EQ(present_path(c.path.c_str()) == 0 ? 0 : errno, c.presence);
  }
  EXPECT_EQ(entry_name(dir + "//"), "Orvanta.app");
  EXPECT_EQ(entry_name("Orvanta.app"), "Orvanta.app");
}

TEST_F(Moves, TheAppDirectoryIsNeverOpenedThroughALinkInItsLastComponent) {
  fs::create_directory_symlink(root_.path, root_ / "link");
  AppDir other;
  EXPECT_EQ(app_dir_open((root_ / "link").c_str(), other), -1);
  // Which of the two a system says for a link opened as a directory varies.
  EXPECT_TRUE(errno == ELOOP || errno == ENOTDIR) << errno;
}

TEST_F(Moves, ABundleIsOpenedOnlyWhenItIsStillTheDirectoryProbed) {
  make_build("Orvanta.app", "previous");
  const DirIdentity id = identity("Orvanta.app");
  const int fd = open_bundle_at(app_, "Orvanta.app", id);
  ASSERT_GE(fd, 0);
  close(fd);

  fs::rename(root_ / "Orvanta.app", root_ / "elsewhere");
  make_build("Orvanta.app", "a copy");
  EXPECT_EQ(open_bundle_at(app_, "Orvanta.app", id), -1);
  EXPECT_EQ(errno, ESTALE);
  fs::remove_all(root_ / "Orvanta.app");
  fs::create_directory_symlink(root_ / "elsewhere", root_ / "Orvanta.app");
  EXPECT_EQ(open_bundle_at(app_, "Orvanta.app", id), -1);
}

TEST_F(Moves, ExchangeCrossesInodeNumbers) {
  make_build("Orvanta.app", "previous");
  make_build(".Orvanta-next-1.app", "new");
  const DirIdentity a_before = identity("Orvanta.app");
  const DirIdentity b_before = identity(".Orvanta-next-1.app");

  ASSERT_EQ(exchange_at(app_, "Orvanta.app", ".Orvanta-next-1.app"), 0);

  EXPECT_EQ(identity("Orvanta.app").ino, b_before.ino);
  EXPECT_EQ(identity(".Orvanta-next-1.app").ino, a_before.ino);
  EXPECT_EQ(read_marker(root_ / "Orvanta.app"), "new");
  EXPECT_EQ(read_marker(root_ / ".Orvanta-next-1.app"), "previous");
}

TEST_F(Moves, FailedExchangeChangesNothing) {
  const std::string dest = make_build("Orvanta.app", "previous");
  const DirIdentity before = identity("Orvanta.app");

  EXPECT_EQ(exchange_at(app_, "Orvanta.app", ".Orvanta-next-1.app"), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(exchange_at(app_, ".Orvanta-next-1.app", "Orvanta.app"), -1);
  EXPECT_EQ(errno, ENOENT);

  EXPECT_EQ(identity("Orvanta.app").ino, before.ino);
  EXPECT_EQ(read_marker(dest), "previous");
  EXPECT_FALSE(exists(root_ / ".Orvanta-next-1.app"));
}

TEST_F(Moves, RenameNeverReplacesWhatIsAtItsTarget) {
  make_build(".Orvanta-next-1.app", "previous");
  make_build(".Orvanta-next-failed-1.app", "other");
  fs::create_directory(root_ / ".Orvanta-previous-2.app");  // even an empty directory
  const DirIdentity before = identity(".Orvanta-next-1.app");

  for (const char* target : {".Orvanta-next-failed-1.app", ".Orvanta-previous-2.app"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(rename_noreplace_at(app_, ".Orvanta-next-1.app", target), -1);
    EXPECT_TRUE(errno == EEXIST || errno == ENOTEMPTY) << errno;
  }
  EXPECT_EQ(rename_noreplace_at(app_, ".Orvanta-next-2.app", ".Orvanta-previous-1.app"), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(read_marker(root_ / ".Orvanta-next-failed-1.app"), "other");

  const struct timeval old_times[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(utimes((root_ / ".Orvanta-next-1.app").c_str(), old_times), 0);
  ASSERT_EQ(rename_noreplace_at(app_, ".Orvanta-next-1.app", ".Orvanta-previous-1.app"), 0);
  EXPECT_FALSE(exists(root_ / ".Orvanta-next-1.app"));
  EXPECT_EQ(identity(".Orvanta-previous-1.app").ino, before.ino);
  // The rename keeps the times; the stamp is a move of its own.
  EXPECT_EQ(ns(lstat_of(root_ / ".Orvanta-previous-1.app"), false), 1000LL * 1'000'000'000);
}

TEST_F(Moves, StampSetsBothTimesToOneReadingOfTheDirectoryItself) {
  const std::string dir = make_build("Orvanta.app", "previous");
  const struct timeval old_times[2] = {{1000, 250}, {2000, 500}};
  ASSERT_EQ(utimes(dir.c_str(), old_times), 0);
  const std::int64_t marker_mtime = ns(lstat_of(dir + "/marker"), false);

  const std::int64_t before = now_ns();
  ASSERT_EQ(stamp_at(app_, "Orvanta.app"), 0);
  const std::int64_t after = now_ns();

  const struct stat st = lstat_of(dir);
  EXPECT_EQ(ns(st, true), ns(st, false));
  EXPECT_EQ(ns(st, false) % 1000, 0);
  EXPECT_GE(ns(st, false), before);
  EXPECT_LE(ns(st, false), after);
  // Only the bundle directory itself is stamped.
  EXPECT_EQ(ns(lstat_of(dir + "/marker"), false), marker_mtime);

  EXPECT_EQ(stamp_at(app_, ".Orvanta-previous-1.app"), -1);
  EXPECT_EQ(errno, ENOENT);
  // A link at the name is not followed to stamp what it points to.
  fs::create_directory_symlink(dir, root_ / ".Orvanta-previous-2.app");
  EXPECT_EQ(stamp_at(app_, ".Orvanta-previous-2.app"), -1);
}

}  // namespace
