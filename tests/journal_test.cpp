// The journal's reader and writer on real files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <string>
#include <vector>

#include "journal/journal.h"
#include "support/support.h"

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

Entries entries_of(const JournalTable& t) {
  Entries e;
  for (std::uint64_t i = 0; i < t.count; ++i) e.emplace_back(t.entries[i].key, t.entries[i].value);
  return e;
}

JournalTable table;  // 256 KiB: too large for a test's stack frame under ASan

std::string many_lines(int n) {
  std::string s = "schema\t1\n";
  for (int i = 1; i < n; ++i) s += "k" + std::to_string(i) + "\tv\n";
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
      {"NUL ends the text", std::string("schema\t1\nk\tv\0rest\n", 17), {{"schema", "1"}, {"k", "v"}}},
      {"duplicates kept in order", "k\t1\nschema\t1\nk\t2\n", {{"k", "1"}, {"schema", "1"}, {"k", "2"}}},
      {"long key cut to 4095", "schema\t1\n" + long_key + "\tv\n",
       {{"schema", "1"}, {std::string(4095, 'k'), "v"}}},
      {"8192-byte line read whole", "schema\t1\n" + line_8192 + "\n",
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
  };
  for (const Case& c : cases) {
    write_file(j, c.content);
    EXPECT_EXIT(journal_read(table, j.c_str()), testing::ExitedWithCode(1),
                "^bundle-pivot: journal " + j + " " + c.message + "\n$")
        << c.name;
  }
  EXPECT_EXIT(journal_read(table, (dir / "missing").c_str()), testing::ExitedWithCode(1),
              "^bundle-pivot: cannot read journal " + (dir / "missing") +
                  ": No such file or directory\n$");
  EXPECT_EXIT(journal_read(table, dir.path.c_str()), testing::ExitedWithCode(1),
              "^bundle-pivot: journal " + dir.path + " read failed\n$");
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
  EXPECT_EQ(read_file(dir / "j"), "schema\t1\nk\tchanged\nk\tsecond\nempty\t\nnew\t" +
                                      std::string(4095, 'n') + "\n");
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

TEST(JournalWrite, WritesExactBytesWithModeAndReusesALeftoverTemporaryFile) {
  TempDir dir;
  const std::string j = dir / "j";
  table.count = 0;
  journal_set(table, "schema", "1");
  journal_set(table, "pending", "");
  journal_set(table, "dest", "/Applications/Orvanta.app");

  mode_t old_mask = umask(022);
  journal_write_atomic(table, j.c_str());
  struct stat st;
  ASSERT_EQ(stat(j.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read_file(j), "schema\t1\npending\t\ndest\t/Applications/Orvanta.app\n");
  EXPECT_FALSE(exists(j + ".tmp"));

  // A leftover from a crash: truncated, reused, and its mode kept.
  write_file(j + ".tmp", std::string(10000, 'x'));
  chmod((j + ".tmp").c_str(), 0640);
  journal_set(table, "pending", "swap");
  journal_write_atomic(table, j.c_str());
  umask(old_mask);
  EXPECT_EQ(read_file(j), "schema\t1\npending\tswap\ndest\t/Applications/Orvanta.app\n");
  ASSERT_EQ(stat(j.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_FALSE(exists(j + ".tmp"));

  table.count = 0;
  journal_write_atomic(table, j.c_str());
  EXPECT_EQ(read_file(j), "");
}

TEST(JournalWrite, RefusesASymbolicLinkAtTheTemporaryName) {
  TempDir dir;
  const std::string j = dir / "j";
  write_file(j, "schema\t1\n");
  write_file(dir / "victim", "precious\n");
  ASSERT_EQ(symlink((dir / "victim").c_str(), (j + ".tmp").c_str()), 0);
  table.count = 0;
  journal_set(table, "schema", "2");
  EXPECT_EXIT(journal_write_atomic(table, j.c_str()), testing::ExitedWithCode(1),
              "^bundle-pivot: cannot write journal " + j + ".tmp: Too many levels of symbolic links\n$");
  EXPECT_EQ(read_file(dir / "victim"), "precious\n");
  EXPECT_EQ(read_file(j), "schema\t1\n");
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

}  // namespace
