// The journal's reader and writer on real files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "support/support.h"
#include "support/update.h"

namespace fs = std::filesystem;

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

Entries entries_of(const JournalTable& t) {
  Entries e;
  for (std::uint64_t i = 0; i < t.count; ++i) e.emplace_back(t.entries[i].key, t.entries[i].value);
  return e;
}

JournalTable table;  // 512 KiB: too large for a test's stack frame under ASan

// 32 lines of 8192 bytes and their LF: longer than any journal the writer
// writes (its values are cut to 4095 bytes), and still one the reader
// takes whole.  The last line's TAB comes last, so a cut anywhere in it
// would be a malformed line.
std::string longest_lines() {
  std::string s = "schema\t" + std::string(8192 - 7, 'v') + "\n";
  for (int i = 1; i < 31; ++i) s += std::string(4095, 'a') + "\t" + std::string(4096, 'b') + "\n";
  return s + std::string(8190, 'z') + "\tb\n";
}

std::string many_lines(int n) {
  std::string s = "schema\t1\n";
  for (int i = 1; i < n; ++i) {
    s += 'k';
    s += std::to_string(i);
    s += "\tv\n";
  }
  return s;
}

TEST(JournalRead, AcceptsWhatTheFormatAllows) {
  const std::string long_key(5000, 'k');
  const std::string line_8192 = std::string(4095, 'a') + "\t" + std::string(4096, 'b');
  struct Case {
    const char* name;
    std::string content;
    Entries expected;
  } cases[] = {
      {"schema alone", "schema\t1\n", {{"schema", "1"}}},
      {"any schema value, empty values", "schema\t\nk\t\n", {{"schema", ""}, {"k", ""}}},
      {"second TAB belongs to the value", "schema\t1\nk\tb\tc\n", {{"schema", "1"}, {"k", "b\tc"}}},
      {"CR LF and a lone CR", "schema\t1\r\nk\tv\rjunk\n", {{"schema", "1"}, {"k", "v"}}},
      {"last line without LF", "schema\t1\nk\tv", {{"schema", "1"}, {"k", "v"}}},
      {"NUL ends the text",
       std::string("schema\t1\nk\tv\0rest\n", 17),
       {{"schema", "1"}, {"k", "v"}}},
      {"duplicates kept in order",
       "k\t1\nschema\t1\nk\t2\n",
       {{"k", "1"}, {"schema", "1"}, {"k", "2"}}},
      {"long key cut to 4095",
       "schema\t1\n" + long_key + "\tv\n",
       {{"schema", "1"}, {std::string(4095, 'k'), "v"}}},
      {"8192-byte line read whole",
       "schema\t1\n" + line_8192 + "\n",
       {{"schema", "1"}, {std::string(4095, 'a'), std::string(4095, 'b')}}},
      {"line longer than 8192 bytes read in pieces",
       "schema\t1\n" + std::string(8190, 'x') + "\tyzk\tcont\n",
       {{"schema", "1"}, {std::string(4095, 'x'), "yz"}, {"k", "cont"}}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    write_file(dir / "j", c.content);
    journal_read(table, (dir / "j").c_str());
    EXPECT_EQ(entries_of(table), c.expected) << c.name;
  }
  write_file(dir / "j", many_lines(32));
  journal_read(table, (dir / "j").c_str());
  EXPECT_EQ(table.count, 32u);
  write_file(dir / "j", longest_lines());
  journal_read(table, (dir / "j").c_str());
  ASSERT_EQ(table.count, 32u);
  EXPECT_EQ(entries_of(table).back(),
            (std::pair<std::string, std::string>(std::string(4095, 'z'), "b")));
}

TEST(JournalRead, RefusesWhatItCannotTrust) {
  TempDir dir;
  const std::string j = dir / "j";
  struct Case {
    const char* name;
    std::string content;
    std::string message;
  } cases[] = {
      {"empty file", "", "has no schema"},
      {"no schema", "phase\tprepared\n", "has no schema"},
      {"empty line", "schema\t1\n\nk\tv\n", "has a malformed line"},
      {"second LF at the end", "schema\t1\n\n", "has a malformed line"},
      {"line without TAB", "schema\t1\nnotab\n", "has a malformed line"},
      {"line starting with TAB", "schema\t1\n\tv\n", "has a malformed line"},
      {"continuation piece without TAB", "schema\t1\nk\t" + std::string(8200, 'v') + "\n",
       "has a malformed line"},
      {"33 entries", many_lines(33), "has too many entries"},
      {"malformed after 32 good lines", many_lines(32) + "bad\n", "has a malformed line"},
      // Files longer than the reader's one read: the 33rd piece decides.
      {"32 longest lines, then many more", longest_lines() + many_lines(20000),
       "has too many entries"},
      {"32 longest lines, then junk", longest_lines() + std::string(300000, 'x'),
       "has a malformed line"},
  };
  for (const Case& c : cases) {
    write_file(j, c.content);
    EXPECT_EXIT(journal_read(table, j.c_str()), testing::ExitedWithCode(1),
                "^bundle-pivot: journal " + j + " " + c.message + "\n$")
        << c.name;
  }
  EXPECT_EXIT(
      journal_read(table, (dir / "missing").c_str()), testing::ExitedWithCode(1),
      "^bundle-pivot: cannot read journal " + (dir / "missing") + ": No such file or directory\n$");
}

// The journal steers every move, so only one that nobody but the user
// running the step could have written is read; and reading never waits.
TEST(JournalRead, RefusesAJournalOthersCouldHaveWritten) {
  TempDir dir;
  const std::string j = dir / "j";
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::string path;
    mode_t mode;  // 0: leave as written
    std::string refusal;
  } cases[] = {
      {"a directory", dir.path, 0, "not a regular file"},
      {"a FIFO (opened without waiting for a writer)", fifo, 0, "not a regular file"},
      {"group-writable", j, 0620, "writable by group or others"},
      {"world-writable", j, 0602, "writable by group or others"},
  };
  for (const Case& c : cases) {
    write_file(j, "schema\t1\n");
    if (c.mode != 0) {
      ASSERT_EQ(chmod(j.c_str(), c.mode), 0);
    }
    EXPECT_EXIT(journal_read(table, c.path.c_str()), testing::ExitedWithCode(1),
                "^bundle-pivot: refusing journal " + c.path + ": " + c.refusal + "\n$")
        << c.name;
    ASSERT_EQ(unlink(j.c_str()), 0);
  }
}

TEST(JournalRead, RefusesAJournalOfAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the journal to another user";
  if (const std::string why = scratch_out_of_reach_of_others(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  const std::string j = dir / "j";
  write_file(j, "schema\t1\n");
  ASSERT_EQ(chown(j.c_str(), kNobody, kNobody), 0);
  EXPECT_EXIT(journal_read(table, j.c_str()), testing::ExitedWithCode(1),
              "^bundle-pivot: refusing journal " + j + ": owned by another user\n$");
  // Read by the user it belongs to, the same file passes; so does a journal
  // others may only read.  (The directory is that user's too: a shared one
  // is refused, sticky or not.)
  ASSERT_EQ(chmod(j.c_str(), 0644), 0);
  ASSERT_EQ(chown(dir.path.c_str(), kNobody, kNobody), 0);
  const RunResult r = run_bp_as(kNobody, {"commit", j});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(j), "schema\t1\nphase\tcommitted\npending\t\n");
}

TEST(JournalTable, GetAndSetActOnTheFirstEntry) {
  TempDir dir;
  write_file(dir / "j", "schema\t1\nk\tfirst\nk\tsecond\nempty\t\n");
  journal_read(table, (dir / "j").c_str());
  EXPECT_EQ(journal_get(table, "k"), "first");
  EXPECT_EQ(journal_get(table, "empty"), "");
  EXPECT_FALSE(journal_get(table, "absent"));
  EXPECT_FALSE(journal_get(table, "K"));

  journal_set(table, "k", "changed");
  journal_set(table, "new", std::string(5000, 'n'));
  EXPECT_EQ(entries_of(table), (Entries{{"schema", "1"},
                                        {"k", "changed"},
                                        {"k", "second"},
                                        {"empty", ""},
                                        {"new", std::string(4095, 'n')}}));
  journal_write_atomic(table, (dir / "j").c_str());
  EXPECT_EQ(read_file(dir / "j"),
            "schema\t1\nk\tchanged\nk\tsecond\nempty\t\nnew\t" + std::string(4095, 'n') + "\n");
}

// Values that keep growing are moved to larger rooms: a full table of the
// longest keys takes every value from empty to the longest, one byte past
// each room, and every other text stays as it was.
TEST(JournalTable, ValuesGrowToTheLongestOnAFullTableOfLongestKeys) {
  table.count = 0;
  Entries expected;
  for (int i = 0; i < 32; ++i) {
    std::string key = std::to_string(i) + std::string(4095, 'k');
    key.resize(4095);
    journal_set(table, key.c_str(), "");
    expected.emplace_back(key, "");
  }
  for (const std::size_t length : {31, 32, 64, 100, 128, 1000, 2048, 4000, 4095, 5000, 1}) {
    for (int i = 0; i < 32; ++i) {
      std::string value(length, static_cast<char>('a' + i % 26));
      journal_set(table, expected[i].first.c_str(), value);
      value.resize(std::min<std::size_t>(length, 4095));
      expected[i].second = value;
    }
    ASSERT_EQ(entries_of(table), expected) << length;
  }
  TempDir dir;
  journal_write_atomic(table, (dir / "j").c_str());
  std::string text;
  for (const auto& [key, value] : expected) text += key + "\t" + value + "\n";
  EXPECT_EQ(read_file(dir / "j"), text);
}

TEST(JournalTable, SetRefusesControlCharactersAndAFullTable) {
  TempDir dir;
  write_file(dir / "j", many_lines(32));
  journal_read(table, (dir / "j").c_str());
  for (const char* bad : {"a\tb", "a\nb", "a\rb", "\n"}) {
    EXPECT_EXIT(journal_set(table, "dest", bad), testing::ExitedWithCode(1),
                "^bundle-pivot: refusing journal value for dest: control characters\n$");
  }
  journal_set(table, "k5", "replaced on a full table");
  EXPECT_EQ(journal_get(table, "k5"), "replaced on a full table");
  EXPECT_EXIT(journal_set(table, "phase", "x"), testing::ExitedWithCode(1),
              "^bundle-pivot: journal has too many entries\n$");
}

TEST(JournalWrite, WritesExactBytesWithModeThroughAFreshTemporaryFile) {
  TempDir dir;
  const std::string j = dir / "j";
  table.count = 0;
  journal_set(table, "schema", "1");
  journal_set(table, "pending", "");
  journal_set(table, "dest", "/Applications/Orvanta.app");

  journal_write_atomic(table, j.c_str());
  struct stat st;
  ASSERT_EQ(stat(j.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read_file(j), "schema\t1\npending\t\ndest\t/Applications/Orvanta.app\n");
  EXPECT_FALSE(exists(j + ".tmp"));

  // A leftover from a stopped run is replaced by a fresh file: none of its
  // bytes and none of its mode survive.
  write_file(j + ".tmp", std::string(10000, 'x'));
  chmod((j + ".tmp").c_str(), 0666);
  journal_set(table, "pending", "swap");
  journal_write_atomic(table, j.c_str());
  EXPECT_EQ(read_file(j), "schema\t1\npending\tswap\ndest\t/Applications/Orvanta.app\n");
  ASSERT_EQ(stat(j.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(exists(j + ".tmp"));

  table.count = 0;
  journal_write_atomic(table, j.c_str());
  EXPECT_EQ(read_file(j), "");
}

// Whatever was planted at the temporary name is removed, never written
// through: the link's target, the other name of a hard link and a FIFO's
// reader are all untouched, and the journal is written.
TEST(JournalWrite, NeverWritesThroughWhatLiesAtTheTemporaryName) {
  struct Case {
    const char* name;
    void (*plant)(const std::string& temp, const std::string& victim);
  } cases[] = {
      {"symbolic link", [](const std::string& t,
                           const std::string& v) { ASSERT_EQ(symlink(v.c_str(), t.c_str()), 0); }},
      {"hard link", [](const std::string& t,
                       const std::string& v) { ASSERT_EQ(link(v.c_str(), t.c_str()), 0); }},
      {"FIFO",
       [](const std::string& t, const std::string&) { ASSERT_EQ(mkfifo(t.c_str(), 0666), 0); }},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string j = dir / "j";
    write_file(j, "schema\t1\n");
    write_file(dir / "victim", "precious\n");
    c.plant(j + ".tmp", dir / "victim");
    // Through the binary, so that a FIFO opened for writing would hang a
    // run that the test can see, not the test itself.
    const RunResult r = run_bp({"commit", j});
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, "committed\n") << c.name;
    EXPECT_EQ(read_file(dir / "victim"), "precious\n") << c.name;
    EXPECT_EQ(read_file(j), "schema\t1\nphase\tcommitted\npending\t\n") << c.name;
    EXPECT_FALSE(exists(j + ".tmp")) << c.name;
    EXPECT_EQ(lstat_of(j).st_mode & 07777, 0600u) << c.name;
  }
}

TEST(JournalWrite, ADirectoryAtTheTemporaryNameStaysAndFailsTheWrite) {
  TempDir dir;
  const std::string j = dir / "j";
  write_file(j, "schema\t1\n");
  std::filesystem::create_directory(j + ".tmp");
  const RunResult r = run_bp({"commit", j});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "bundle-pivot: cannot write journal " + j + ".tmp: Is a directory\n");
  EXPECT_TRUE(std::filesystem::is_directory(j + ".tmp"));
  EXPECT_EQ(read_file(j), "schema\t1\n");
}

// In a shared sticky directory another user can take the temporary name
// first, with a file of their own that stays writable by them, and the
// system then keeps the owner from removing it: every later write would
// fail.  Such a directory is refused before anything is read or written.
TEST(JournalWrite, AnotherUsersFileAtTheTemporaryNameInASharedDirectory) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as two other users";
  if (const std::string why = scratch_out_of_reach_of_others(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
  const std::string shared = dir / "shared";
  std::filesystem::create_directory(shared);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  const uid_t owner = 4242;  // the user running the update; needs no account
  const std::string j = shared + "/j";
  write_file(j, "schema\t1\n");
  ASSERT_EQ(chown(j.c_str(), owner, owner), 0);
  ASSERT_EQ(chmod(j.c_str(), 0600), 0);
  const std::string nobody = std::to_string(kNobody);
  const std::string plant = std::string(kRunAs) + " " + nobody + " " + nobody +
                            " sh -c 'umask 0; echo planted > " + j + ".tmp'";
  ASSERT_EQ(std::system(plant.c_str()), 0);

  const RunResult r = run_bp_as(owner, {"commit", j});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "bundle-pivot: refusing journal " + j +
                       ": its directory is writable by group or others\n");
  EXPECT_EQ(read_file(j), "schema\t1\n");
  EXPECT_EQ(read_file(j + ".tmp"), "planted\n");
  EXPECT_FALSE(exists(j + ".lock"));

  // Where the system lets the planted file go (here root writes), the writer
  // removes it and writes the journal through a fresh file of its own.
  table.count = 0;
  journal_set(table, "schema", "1");
  journal_set(table, "phase", "committed");
  journal_write_atomic(table, j.c_str());
  EXPECT_FALSE(exists(j + ".tmp"));
  EXPECT_EQ(read_file(j), "schema\t1\nphase\tcommitted\n");
  EXPECT_EQ(lstat_of(j).st_uid, 0u);
  EXPECT_EQ(lstat_of(j).st_mode & 07777, 0600u);
}

TEST(JournalWrite, RefusesAPathWhoseTemporaryNameWouldBeCut) {
  TempDir dir;
  // 1019 bytes: with ".tmp" the name needs 1023 bytes and still fits; one
  // more and the cut temporary name would be the journal path itself.
  std::string fits = dir.path + "/" + std::string(1019 - dir.path.size() - 1, 'j');
  std::string too_long = fits + "x";
  ASSERT_EQ(fits.size(), 1019u);
  table.count = 0;
  journal_set(table, "schema", "1");
  EXPECT_EXIT(journal_write_atomic(table, too_long.c_str()), testing::ExitedWithCode(1),
              "^bundle-pivot: refusing journal path " + too_long + ": too long\n$");
  EXPECT_FALSE(exists(too_long));
  if (fits.size() - dir.path.size() - 1 <= 251) {  // NAME_MAX allows the name
    journal_write_atomic(table, fits.c_str());
    EXPECT_EQ(read_file(fits), "schema\t1\n");
  }
}

TEST(JournalWrite, RelativePathUsesTheCurrentDirectory) {
  TempDir dir;
  std::string cwd = std::filesystem::current_path().string();
  std::filesystem::current_path(dir.path);
  table.count = 0;
  journal_set(table, "schema", "1");
  journal_write_atomic(table, "plain-name");
  std::filesystem::current_path(cwd);
  EXPECT_EQ(read_file(dir / "plain-name"), "schema\t1\n");
}

TEST(JournalWrite, UnderAUmaskThatTakesTheOwnersBitsTheJournalIsStill0600) {
  TempDir dir;
  const std::string j = dir / "j";
  table.count = 0;
  journal_set(table, "schema", "1");
  const mode_t caller = umask(0477);
  journal_write_atomic(table, j.c_str());
  umask(caller);
  EXPECT_EQ(lstat_of(j).st_mode & 07777, 0600u);
  EXPECT_EQ(read_file(j), "schema\t1\n");
}

// ---------------------------------------------------------------- through the binary

std::vector<std::string> prepare_args(const Update& u, const std::string& journal) {
  return {"prepare", journal, "--dest", u.dest, "--staged", u.staged, "--backup", u.backup};
}

// A link at the journal path is refused, not read or written through:
// whoever placed it could lead a step to another journal of the same owner,
// and the first write would replace the link by a file, leaving what it led
// to stale.
TEST(JournalPlace, ASymbolicLinkAtTheJournalPathIsRefused) {
  Update u;
  prepare_update(u);
  const std::string before = read_file(u.journal);
  const std::string link = u.dir / "link";
  const std::string refusal = "bundle-pivot: refusing journal " + link + ": a symbolic link\n";
  struct Case {
    std::string target;
    std::vector<std::string> args;
  } cases[] = {
      {u.journal, {"status", link}},
      {u.journal, {"swap", link}},
      {u.journal, {"commit", link}},
      {u.journal, prepare_args(u, link)},
      {u.dir / "elsewhere", prepare_args(u, link)},
  };
  for (const Case& c : cases) {
    fs::remove(link);
    fs::create_symlink(c.target, link);
    const RunResult r = run_bp(c.args);
    EXPECT_EQ(r.status, 1) << c.args[0] << " " << c.target;
    EXPECT_EQ(r.out, "") << c.args[0];
    EXPECT_EQ(r.err, refusal) << c.args[0] << " " << c.target;
    EXPECT_TRUE(fs::is_symlink(link)) << c.args[0];
    EXPECT_EQ(read_file(u.journal), before) << c.args[0];
    EXPECT_FALSE(exists(u.dir / "elsewhere")) << c.args[0];
    EXPECT_EQ(build_at(u.dest), "previous") << c.args[0];
  }
}

// Whoever may rename entries in the journal's directory can swap the journal
// for another of the same owner, and whoever may add entries there can take
// the names a write needs first, so the directory must be the user's (or
// root's) and writable by nobody else, sticky or not.  Checked by the
// commands that only read (status), that read and write (commit) and that
// only write (prepare).
TEST(JournalPlace, TheJournalsDirectoryMustKeepOthersOut) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the directory to another user";
  struct Case {
    const char* name;
    std::function<void(const std::string&)> setup;
    std::string refusal;  // empty: accepted
  } cases[] = {
      {"private", [](const std::string& d) { ASSERT_EQ(chmod(d.c_str(), 0700), 0); }, ""},
      {"shared and sticky, as /tmp",
       [](const std::string& d) { ASSERT_EQ(chmod(d.c_str(), 01777), 0); },
       "its directory is writable by group or others"},
      {"world-writable without the sticky bit",
       [](const std::string& d) { ASSERT_EQ(chmod(d.c_str(), 0777), 0); },
       "its directory is writable by group or others"},
      {"group-writable without the sticky bit",
       [](const std::string& d) { ASSERT_EQ(chmod(d.c_str(), 0770), 0); },
       "its directory is writable by group or others"},
      {"owned by another user",
       [](const std::string& d) { ASSERT_EQ(chown(d.c_str(), kNobody, kNobody), 0); },
       "its directory is owned by another user"},
  };
  for (const Case& c : cases) {
    Update u;
    prepare_update(u);
    const std::string d = u.dir / "journals";
    fs::create_directory(d);
    const std::string j = d + "/journal";
    write_file(j, read_file(u.journal));
    ASSERT_EQ(chmod(j.c_str(), 0600), 0);
    c.setup(d);
    const std::string fresh = d + "/fresh";
    const std::vector<std::vector<std::string>> runs = {
        {"status", j}, {"commit", j}, prepare_args(u, fresh)};
    for (const auto& args : runs) {
      const RunResult r = run_bp(args);
      if (c.refusal.empty()) {
        EXPECT_EQ(r.status, 0) << c.name << ", " << args[0] << ": " << r.err;
        continue;
      }
      EXPECT_EQ(r.status, 1) << c.name << ", " << args[0];
      EXPECT_EQ(r.err, "bundle-pivot: refusing journal " + args[1] + ": " + c.refusal + "\n")
          << c.name << ", " << args[0];
    }
    if (!c.refusal.empty()) {
      // Refused before anything was created there, the lock file included.
      std::vector<std::string> names;
      for (const auto& e : fs::directory_iterator(d)) names.push_back(e.path().filename());
      EXPECT_EQ(names, std::vector<std::string>{"journal"}) << c.name;
      EXPECT_EQ(read_file(j), read_file(u.journal)) << c.name;
    } else {
      EXPECT_EQ(journal_text_value(read_file(j), "phase"), "committed") << c.name;
      EXPECT_EQ(journal_text_value(read_file(fresh), "phase"), "prepared") << c.name;
    }
  }
}

// Under a umask that takes the owner's bits, a journal created 0200 could
// not be read back by its owner, and the next step would fail for good.
// The journal and its lock file are 0600 whatever the umask.
TEST(JournalPlace, UnderUmask0477TheNextStepStillReadsTheJournal) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to run the steps as another user";
  }
  if (const std::string why = scratch_out_of_reach_of_others(); !why.empty()) GTEST_SKIP() << why;
  Update u;
  make_update(u);
  ASSERT_EQ(chmod(u.dir.path.c_str(), 0755), 0);
  for (const auto& e : fs::recursive_directory_iterator(u.dir.path)) {
    ASSERT_EQ(lchown(e.path().c_str(), kNobody, kNobody), 0);
  }
  ASSERT_EQ(lchown(u.dir.path.c_str(), kNobody, kNobody), 0);
  const mode_t caller = umask(0477);
  const RunResult p = run_bp_as(kNobody, prepare_args(u, u.journal));
  const RunResult s = run_bp_as(kNobody, {"swap", u.journal});
  umask(caller);
  EXPECT_EQ(p.status, 0) << p.err;
  EXPECT_EQ(s.status, 0) << s.err;
  EXPECT_EQ(lstat_of(u.journal).st_mode & 07777, 0600u);
  EXPECT_EQ(lstat_of(u.journal + ".lock").st_mode & 07777, 0600u);
  const RunResult b = run_bp_as(kNobody, {"backup", u.journal});
  EXPECT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(b.out, "backup-finalized\n");
}

}  // namespace
