// The journal's place: what a writer is refused or fails for there, asked
// without changing anything (journal_place_refusal, for status) and compared
// with what a real writer (`commit`, through the binary) ends with; and a
// journal kept inside a bundle, which prepare refuses before it makes
// anything.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "journal/journal_lock.h"
#include "support/support.h"
#include "support/update.h"

namespace fs = std::filesystem;

namespace {

// Every entry under `dir`, with its type, owner and mode: what asking must
// leave as it was.
std::string listing(const std::string& dir) {
  std::vector<std::string> lines;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const struct stat st = lstat_of(e.path());
    lines.push_back(e.path().string() + " " + std::to_string(st.st_mode) + " " +
                    std::to_string(st.st_uid));
  }
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

// A unix socket bound at `path` (left behind when its descriptor closes).
void bind_socket(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  close(fd);
}

struct Place {
  const char* name;
  bool needs_root;
  // Lays out a hostile or a harmless place for the journal `j` in `d`, and
  // may lengthen the journal path.
  std::function<void(const std::string& d, std::string& j)> make;
  std::string expected;  // the writer's message, {journal} for the path; empty: none
};

// For each place, journal_place_refusal gives the message `commit` ends
// with, changes nothing, and gives none where commit gets past the place.
TEST(JournalPlace, StatusFindsWhatEveryWriterIsRefusedForAtTheJournalsPlace) {
  const Place places[] = {
      {"a private directory, no lock file yet", false, [](auto&, auto&) {}, ""},
      {"a lock file left by an earlier run", false,
       [](const std::string&, std::string& j) {
         write_file(j + ".lock", "");
         ASSERT_EQ(chmod((j + ".lock").c_str(), 0600), 0);
       },
       ""},
      {"a temporary file left by a stopped run", false,
       [](const std::string&, std::string& j) { write_file(j + ".tmp", "half"); }, ""},
      {"a symbolic link at the temporary name", false,
       [](const std::string& d, std::string& j) {
         fs::create_symlink(d + "/elsewhere", j + ".tmp");
       },
       ""},
      // 1019 bytes: the temporary name would still fit the path buffer,
      // the lock name would not.
      {"a path whose lock name does not fit", false,
       [](const std::string& d, std::string& j) {
         j = d + "/" + std::string(1019 - d.size() - 1, 'j');
       },
       "refusing journal path {journal}: too long"},
      {"a directory shared and sticky, as /tmp", false,
       [](const std::string& d, std::string&) { ASSERT_EQ(chmod(d.c_str(), 01777), 0); },
       "refusing journal {journal}: its directory is writable by group or others"},
      {"a group-writable directory", false,
       [](const std::string& d, std::string&) { ASSERT_EQ(chmod(d.c_str(), 0770), 0); },
       "refusing journal {journal}: its directory is writable by group or others"},
      {"a directory of another user", true,
       [](const std::string& d, std::string&) { ASSERT_EQ(chown(d.c_str(), kNobody, kNobody), 0); },
       "refusing journal {journal}: its directory is owned by another user"},
      {"a symbolic link at the journal path", false,
       [](const std::string& d, std::string& j) {
         fs::rename(j, d + "/real");
         fs::create_symlink(d + "/real", j);
       },
       "refusing journal {journal}: a symbolic link"},
      {"a symbolic link as the lock file", false,
       [](const std::string& d, std::string& j) { fs::create_symlink(d + "/victim", j + ".lock"); },
       "refusing journal {journal}: its lock file is a symbolic link"},
      {"a directory as the lock file", false,
       [](const std::string&, std::string& j) { fs::create_directory(j + ".lock"); },
       "cannot lock journal {journal}: Is a directory"},
      {"a FIFO as the lock file", false,
       [](const std::string&, std::string& j) {
         ASSERT_EQ(mkfifo((j + ".lock").c_str(), 0600), 0);
       },
       "refusing journal {journal}: its lock file is not a regular file"},
      // The open fails, with an error that differs between systems.
      {"a socket as the lock file", false,
       [](const std::string&, std::string& j) { bind_socket(j + ".lock"); },
       "cannot lock journal {journal}: *"},
      {"a device node as the lock file", true,
       [](const std::string&, std::string& j) {
         ASSERT_EQ(make_null_device_node((j + ".lock").c_str()), 0);
       },
       "refusing journal {journal}: its lock file is not a regular file"},
      {"another user's lock file", true,
       [](const std::string&, std::string& j) {
         write_file(j + ".lock", "");
         ASSERT_EQ(chown((j + ".lock").c_str(), kNobody, kNobody), 0);
       },
       "refusing journal {journal}: its lock file is owned by another user"},
      {"a lock file others may write", false,
       [](const std::string&, std::string& j) {
         write_file(j + ".lock", "");
         ASSERT_EQ(chmod((j + ".lock").c_str(), 0602), 0);
       },
       "refusing journal {journal}: its lock file is writable by group or others"},
      {"a directory at the temporary name", false,
       [](const std::string&, std::string& j) { fs::create_directory(j + ".tmp"); },
       "cannot write journal {journal}.tmp: Is a directory"},
  };
  for (const Place& p : places) {
    SCOPED_TRACE(p.name);
    if (p.needs_root && geteuid() != 0) continue;
    TempDir dir;
    const std::string d = dir / "journals";
    fs::create_directory(d);
    ASSERT_EQ(chmod(d.c_str(), 0700), 0);
    std::string j = d + "/journal";
    write_file(j, "schema\t1\n");
    ASSERT_EQ(chmod(j.c_str(), 0600), 0);
    p.make(d, j);
    ASSERT_FALSE(HasFatalFailure());
    std::string expected = p.expected;
    for (std::size_t at; (at = expected.find("{journal}")) != std::string::npos;) {
      expected.replace(at, 9, j);
    }

    const std::string before = listing(dir.path);
    const std::optional<Refusal> found = journal_place_refusal(j.c_str());
    EXPECT_EQ(listing(dir.path), before) << "asking changed the place";

    const RunResult writer = run_bp({"commit", j});
    if (expected.empty()) {
      EXPECT_FALSE(found) << found->message;
      EXPECT_EQ(writer.status, 0) << writer.err;
      continue;
    }
    ASSERT_TRUE(found);
    if (expected.back() == '*') {
      expected.pop_back();
      EXPECT_EQ(found->message.substr(0, expected.size()), expected);
      expected = found->message;
    }
    EXPECT_EQ(found->message, expected);
    EXPECT_EQ(writer.status, 1);
    EXPECT_EQ(writer.err, "bundle-pivot: " + expected + "\n");
  }
}

// ---------------------------------------------------------------------------
// A journal inside a bundle

// A journal that lies inside one of the bundles moves with it, so a run
// stopped right after an exchange would find no update.  prepare refuses
// it however the path reaches the bundle, before it makes anything: no
// journal, no lock file, nothing in the bundle.
TEST(JournalPlace, PrepareRefusesAJournalInsideABundle) {
  const struct {
    const char* what;
    // The journal's directory, made by the case; returns the bundle named.
    std::function<std::string(Update& u, std::string& journal_dir)> place;
  } cases[] = {
      {"directly in dest",
       [](Update& u, std::string& d) {
         d = u.dest;
         return u.dest;
       }},
      {"deep in the download",
       [](Update& u, std::string& d) {
         d = u.staged + "/Contents/Resources";
         return u.staged;
       }},
      {"through a symbolic link into dest",
       [](Update& u, std::string& d) {
         fs::create_directory_symlink(u.dest + "/Contents", u.dir / "support");
         d = u.dir / "support";
         return u.dest;
       }},
      {"through a \"..\" that climbs back into dest",
       [](Update& u, std::string& d) {
         d = u.dest + "/Contents/../Contents";
         return u.dest;
       }},
      {"in an earlier update's backup at the backup name",
       [](Update& u, std::string& d) {
         make_bundle(u.backup, kBundleId, "0.9");
         d = u.backup + "/Contents";
         return u.backup;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Update u;
    make_update(u);
    std::string d;
    const std::string bundle = c.place(u, d);
    fs::create_directories(d);
    u.journal = d + "/orvanta.journal";
    const std::string before = listing(u.dir.path);
    const RunResult r = run_bp(
        {"prepare", u.journal, "--dest", u.dest, "--staged", u.staged, "--backup", u.backup});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "bundle-pivot: refusing journal " + u.journal +
                         ": it lies inside the bundle at " + bundle + "\n");
    EXPECT_EQ(listing(u.dir.path), before);
  }
  // In the app directory itself, beside the bundles, it moves with none.
  Update u;
  make_update(u);
  u.journal = u.apps + "/orvanta.journal";
  const RunResult r =
      run_bp({"prepare", u.journal, "--dest", u.dest, "--staged", u.staged, "--backup", u.backup});
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
