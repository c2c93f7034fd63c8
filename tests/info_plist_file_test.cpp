// The lookup and the checks both readers of the Info dictionary make before
// a file is read: what info_plist_read_at refuses without ever waiting on
// it, and which file the build's reader reads in each layout of the shared
// table.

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

#include "info_dictionary_layout_cases.h"
#include "info_plist/bundle_value.h"
#include "info_plist/info_plist.h"
#include "info_plist/info_plist_file.h"
#include "support/bundle_read.h"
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

// Each layout of the shared table, read by the build's reader relative to a
// descriptor of the bundle, which stays open.
TEST(InfoDictionaryLayouts, EachIsReadAsTheTableSays) {
  TempDir tmp;
  int n = 0;
  for (const layout_cases::Case& c : layout_cases::cases()) {
    SCOPED_TRACE(c.what);
    const fs::path bundle = fs::path(tmp.path) / (std::to_string(n++) + ".app");
    layout_cases::make_fixture(bundle, c.fixture);
    const std::string expected =
        layout_cases::shown(layout_cases::expected_identifier(c, tmp.path), c.version);
    const layout_cases::Watchdog watchdog(c.what);
    const BundleValues by_path = bundle_values_of(bundle);
    EXPECT_EQ(layout_cases::shown(by_path.identifier.get(), by_path.short_version.get()), expected)
        << "by path";
    const int fd = open(bundle.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const BundleValues by_descriptor = bundle_values_at(fd);
    EXPECT_NE(fcntl(fd, F_GETFD), -1) << "the descriptor stays open";
    close(fd);
    EXPECT_EQ(
        layout_cases::shown(by_descriptor.identifier.get(), by_descriptor.short_version.get()),
        expected)
        << "by descriptor";
  }
}

}  // namespace
