// info_plist_read_at, the lookup and the checks both readers of the Info
// dictionary make before a file is read: which file is read, and what is
// refused without ever waiting on it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "info_plist/info_plist.h"
#include "info_plist/info_plist_file.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;

// The outcome of info_plist_read_at in a child process that an alarm ends
// if the open waits: "size N" with the first byte read, or the errno name.
std::string open_outcome(const std::string& bundle) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) std::abort();
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(10);
    close(pipe_fds[0]);
    const InfoPlistBytes bytes = info_plist_read_at(AT_FDCWD, bundle.c_str());
    std::string out;
    if (bytes.data) {
      out = "size " + std::to_string(bytes.size) + " " + (bytes.size > 0 ? bytes.data[0] : '-');
    } else {
      out = errno == ENOENT   ? "ENOENT"
            : errno == EINVAL ? "EINVAL"
            : errno == EFBIG  ? "EFBIG"
                              : strerror(errno);
    }
    if (write(pipe_fds[1], out.data(), out.size()) < 0) _exit(3);
    _exit(0);
  }
  close(pipe_fds[1]);
  std::string out;
  char buf[256];
  for (ssize_t got; (got = read(pipe_fds[0], buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(got));
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return out;
}

TEST(InfoPlistRead, OpensOnlyARegularFileWithinTheLimit) {
  TempDir tmp;
  const auto bundle = [&](const std::string& name) {
    fs::create_directories(tmp / name + "/Contents");
    return tmp / name;
  };
  const std::string fifo = bundle("Fifo.app");
  ASSERT_EQ(mkfifo((fifo + "/Contents/Info.plist").c_str(), 0600), 0);
  const std::string fifo_link = bundle("FifoLink.app");
  fs::create_symlink(fifo + "/Contents/Info.plist", fifo_link + "/Contents/Info.plist");
  const std::string device = bundle("Device.app");
  fs::create_symlink("/dev/zero", device + "/Contents/Info.plist");
  const std::string dir = bundle("Dir.app");
  fs::create_directories(dir + "/Contents/Info.plist");
  // Sparse files: the size is what counts, not what is written.
  const std::string big = bundle("Big.app");
  write_file(big + "/Contents/Info.plist", "<");
  ASSERT_EQ(truncate((big + "/Contents/Info.plist").c_str(), 17 << 20), 0);
  const std::string over = bundle("Over.app");
  write_file(over + "/Contents/Info.plist", "<");
  ASSERT_EQ(truncate((over + "/Contents/Info.plist").c_str(), kInfoPlistMaxBytes + 1), 0);
  const std::string limit = bundle("Limit.app");
  write_file(limit + "/Contents/Info.plist", "<");
  ASSERT_EQ(truncate((limit + "/Contents/Info.plist").c_str(), kInfoPlistMaxBytes), 0);
  const std::string empty = bundle("Empty.app");
  write_file(empty + "/Contents/Info.plist", "");
  const std::string missing = bundle("Missing.app");
  const std::string file = tmp / "File.app";
  write_file(file, "<");

  const struct {
    const char* what;
    std::string bundle;
    std::string outcome;
  } cases[] = {
      {"a FIFO", fifo, "EINVAL"},
      {"a link to a FIFO", fifo_link, "EINVAL"},
      {"a link to a device", device, "EINVAL"},
      {"a directory", dir, "EINVAL"},
      {"17 MiB", big, "EFBIG"},
      {"one byte over the limit", over, "EFBIG"},
      {"exactly the limit", limit, "size " + std::to_string(kInfoPlistMaxBytes) + " <"},
      {"empty", empty, "size 0 -"},
      {"no Info.plist", missing, "ENOENT"},
      {"no bundle", tmp / "None.app", "ENOENT"},
      {"a file for a bundle", file, "Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(open_outcome(c.bundle), c.outcome);
  }
}

// The folder is chosen first (Contents/, Resources/, "Support Files/", or
// the bundle itself), then the file in it; an empty folder hides the root.
TEST(InfoPlistRead, TheFolderFirstThenTheFileInIt) {
  TempDir tmp;
  const std::string b = tmp / "B.app";
  fs::create_directories(b);
  write_file(b + "/Info.plist", "root");
  EXPECT_EQ(open_outcome(b), "size 4 r");
  // Contents that is a file hides nothing.
  write_file(b + "/Contents", "");
  EXPECT_EQ(open_outcome(b), "size 4 r");
  fs::remove(b + "/Contents");
  fs::create_directories(b + "/Contents");
  EXPECT_EQ(open_outcome(b), "ENOENT");
  write_file(b + "/Contents/Info.plist", "contents");
  EXPECT_EQ(open_outcome(b), "size 8 c");
  // A Contents/Info.plist that fails the checks is not passed over.
  fs::remove(b + "/Contents/Info.plist");
  ASSERT_EQ(mkfifo((b + "/Contents/Info.plist").c_str(), 0600), 0);
  EXPECT_EQ(open_outcome(b), "EINVAL");
  // Info-macos.plist comes first, and a FIFO there is not passed over either.
  write_file(b + "/Contents/Info-macos.plist", "macos");
  EXPECT_EQ(open_outcome(b), "size 5 m");
  fs::remove(b + "/Contents/Info-macos.plist");
  fs::remove(b + "/Contents/Info.plist");
  write_file(b + "/Contents/Info.plist", "contents");
  ASSERT_EQ(mkfifo((b + "/Contents/Info-macos.plist").c_str(), 0600), 0);
  EXPECT_EQ(open_outcome(b), "EINVAL");
  // Info-macos.plist in another case still comes first; so does a link to
  // nothing under its exact name, which leaves nothing to read.
  fs::remove(b + "/Contents/Info-macos.plist");
  write_file(b + "/Contents/INFO-macos.plist", "upper");
  EXPECT_EQ(open_outcome(b), "size 5 u");
  fs::remove(b + "/Contents/INFO-macos.plist");
  fs::create_symlink(b + "/nowhere", b + "/Contents/Info-macos.plist");
  EXPECT_EQ(open_outcome(b), "ENOENT");

  // Without Contents/: Resources/, then "Support Files/", in any case.
  const std::string old = tmp / "Old.app";
  fs::create_directories(old + "/support files");
  write_file(old + "/Info.plist", "root");
  write_file(old + "/support files/INFO.PLIST", "support");
  EXPECT_EQ(open_outcome(old), "size 7 s");
  fs::create_directories(old + "/Resources");
  write_file(old + "/Resources/Info.plist", "resources");
  EXPECT_EQ(open_outcome(old), "size 9 r");
  // An exact spelling wins over one that differs only in case.
  fs::create_directories(old + "/resources");
  write_file(old + "/resources/Info.plist", "lower");
  EXPECT_EQ(open_outcome(old), "size 9 r");
  fs::remove_all(old + "/Resources");
  EXPECT_EQ(open_outcome(old), "size 5 l");
}

}  // namespace
