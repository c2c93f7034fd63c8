// The path policy against real directories: every refusal with its exact
// message, and the names and layouts that must pass.

#include <gtest/gtest.h>
#include <regex.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "checks/path_policy.h"
#include "sizes.h"
#include "support/support.h"

namespace fs = std::filesystem;

namespace {

struct Case {
  const char* what;
  std::string path;
  bool absent;  // the path is passed as null
  std::string parent;
  const char* role_name;
  const char* pattern;
  std::string message;  // empty: the path passes
};

void run_case(const Case& c) {
  SCOPED_TRACE(c.what);
  const char* path = c.absent ? nullptr : c.path.c_str();
  const auto refused = validate_name(path, c.parent.c_str(), Role{c.role_name, c.pattern});
  // As the run's one line would show it: control characters as \xNN.
  std::string shown;
  if (refused) append_escaped(shown, refused->message);
  EXPECT_EQ(shown, c.message);
}

class PathPolicy : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "path-policy-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    char resolved[PATH_MAX];
    ASSERT_NE(realpath(tmpl.c_str(), resolved), nullptr);
    root_ = resolved;
    app_ = root_ + "/Applications";
    fs::create_directory(app_);
    fs::create_directory(app_ + "/sub");
    fs::create_directory_symlink(app_, root_ + "/link");
    // Last components are never looked at: a dangling link with a valid
    // name passes as well as a missing entry.
    fs::create_directory_symlink(root_ + "/nowhere", app_ + "/Orvanta Beta.app");
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string root_;
  std::string app_;
};

TEST_F(PathPolicy, RefusesOrPassesEachCase) {
  const std::string a = app_;
  const std::string enoent = std::strerror(ENOENT);
  const std::string enotdir = std::strerror(ENOTDIR);
  std::FILE* f = std::fopen((a + "/file").c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);

  // The leftover name is formed from the backup name as prepare forms it.
  const std::string backup = a + "/.Orvanta-previous-7.1.app";
  const char* backup_base = backup.c_str() + a.size() + 1;
  char leftover[kPathMax];
  std::snprintf(leftover, sizeof leftover, "%s/.Orvanta-next-failed-%s", a.c_str(),
                backup_base + 18);

  const std::vector<Case> cases = {
      {"absent path", "", true, a, role::kDest, kDestPattern, "refusing dest path: not absolute"},
      {"empty path", "", false, a, role::kStaged, kStagedPattern,
       "refusing staged path: not absolute"},
      {"relative path", "Applications/Orvanta.app", false, a, role::kDest, kDestPattern,
       "refusing dest path: not absolute"},
      {"missing directory", a + "/missing/Orvanta.app", false, a, role::kDest, kDestPattern,
       "cannot resolve dest directory " + a + "/missing: " + enoent},
      {"file on the way", a + "/file/x/.Orvanta-next-1.app", false, a, role::kStaged,
       kStagedPattern, "cannot resolve staged directory " + a + "/file/x: " + enotdir},
      {"file as directory", a + "/file/.Orvanta-next-1.app", false, a, role::kStaged,
       kStagedPattern,
       "refusing staged path " + a + "/file/.Orvanta-next-1.app: outside the app directory " + a},
      {"missing parent", a + "/Orvanta.app", false, root_ + "/gone", role::kDest, kDestPattern,
       "cannot resolve parent " + root_ + "/gone: " + enoent},
      {"subdirectory", a + "/sub/Orvanta.app", false, a, role::kDest, kDestPattern,
       "refusing dest path " + a + "/sub/Orvanta.app: outside the app directory " + a},
      {"parent printed as passed", a + "/sub/Orvanta.app", false, root_ + "/link/", role::kDest,
       kDestPattern,
       "refusing dest path " + a + "/sub/Orvanta.app: outside the app directory " + root_ +
           "/link/"},
      {"directory above", root_ + "/Orvanta.app", false, a, role::kDest, kDestPattern,
       "refusing dest path " + root_ + "/Orvanta.app: outside the app directory " + a},
      {"lower-case dest", a + "/orvanta.app", false, a, role::kDest, kDestPattern,
       "refusing dest path orvanta.app: not this updater's dest name"},
      {"other edition", a + "/Orvanta Gamma.app", false, a, role::kDest, kDestPattern,
       "refusing dest path Orvanta Gamma.app: not this updater's dest name"},
      {"space in tag", a + "/.Orvanta-next-7 2.app", false, a, role::kStaged, kStagedPattern,
       "refusing staged path .Orvanta-next-7 2.app: not this updater's staged name"},
      {"staged name as backup", a + "/.Orvanta-next-7.2.app", false, a, role::kBackup,
       kBackupPattern,
       "refusing backup path .Orvanta-next-7.2.app: not this updater's backup name"},
      {"backup name as staged", backup, false, a, role::kStaged, kStagedPattern,
       "refusing staged path .Orvanta-previous-7.1.app: not this updater's staged name"},
      {"dot as base name", a + "/.", false, a, role::kDest, kDestPattern,
       "refusing dest path .: not this updater's dest name"},

      {"dest", a + "/Orvanta.app", false, a, role::kDest, kDestPattern, ""},
      {"Beta edition, dangling link", a + "/Orvanta Beta.app", false, a, role::kDest, kDestPattern,
       ""},
      {"trailing slash", a + "/Orvanta.app/", false, a, role::kDest, kDestPattern, ""},
      {"trailing slashes", a + "/Orvanta.app//", false, a, role::kDest, kDestPattern, ""},
      {"through a symbolic link", root_ + "/link/Orvanta.app", false, a, role::kDest, kDestPattern,
       ""},
      {"parent through a symbolic link", a + "/Orvanta.app", false, root_ + "/link", role::kDest,
       kDestPattern, ""},
      {"dot component", a + "/./Orvanta.app", false, a, role::kDest, kDestPattern, ""},
      {"dot-dot component", a + "/sub/../Orvanta.app", false, a, role::kDest, kDestPattern, ""},
      {"doubled slash", a + "//.Orvanta-next-1.app", false, a, role::kStaged, kStagedPattern, ""},
      {"empty staged tag", a + "/.Orvanta-next-.app", false, a, role::kStaged, kStagedPattern, ""},
      {"staged tag", a + "/.Orvanta-next-7.2_rc-1.app", false, a, role::kStaged, kStagedPattern,
       ""},
      {"backup", backup, false, a, role::kBackup, kBackupPattern, ""},
      {"empty backup tag", a + "/.Orvanta-previous-.app", false, a, role::kBackup, kBackupPattern,
       ""},
      {"leftover derived from the backup", leftover, false, a, role::kLeftover, kStagedPattern, ""},
  };
  for (const Case& c : cases) run_case(c);
  EXPECT_STREQ(leftover, (a + "/.Orvanta-next-failed-7.1.app").c_str());
}

// A pattern that does not compile is the program's own bug, never a refusal.
TEST_F(PathPolicy, BadPatternIsABug) {
  const std::string dest = app_ + "/Orvanta.app";
  EXPECT_EXIT((void)validate_name(dest.c_str(), app_.c_str(), Role{role::kDest, "("}),
              testing::KilledBySignal(SIGABRT), "^bundle-pivot: BUG: bad pattern \\(\n$");
}

// A newline inside a name must not let ^ or $ match inside it.
// The message shows the newline as \x0a, so it stays one line.
TEST_F(PathPolicy, RefusesNewlineInName) {
  const std::string a = app_;
  const std::vector<Case> cases = {
      {"trailing newline", a + "/Orvanta.app\n", false, a, role::kDest, kDestPattern,
       "refusing dest path Orvanta.app\\x0a: not this updater's dest name"},
      {"newline before", a + "/x\nOrvanta.app", false, a, role::kDest, kDestPattern,
       "refusing dest path x\\x0aOrvanta.app: not this updater's dest name"},
      {"newline after", a + "/Orvanta.app\nx", false, a, role::kDest, kDestPattern,
       "refusing dest path Orvanta.app\\x0ax: not this updater's dest name"},
      {"newline in tag", a + "/.Orvanta-next-1\n.app", false, a, role::kStaged, kStagedPattern,
       "refusing staged path .Orvanta-next-1\\x0a.app: not this updater's staged name"},
      {"newline before staged", a + "/x\n.Orvanta-next-1.app", false, a, role::kStaged,
       kStagedPattern,
       "refusing staged path x\\x0a.Orvanta-next-1.app: not this updater's staged name"},
  };
  for (const Case& c : cases) run_case(c);
}

// Only paths that fit a path buffer whole are checked: a longer one would be
// judged by its first 1023 bytes while the moves use all of it.
TEST_F(PathPolicy, RefusesPathsThatDoNotFit) {
  // A real directory deep enough that a staged path in it is 1023 bytes.
  std::string deep = app_;
  while (deep.size() < 900) {
    const std::size_t n = std::min<std::size_t>(100, 900 - deep.size());
    deep += '/';
    deep.append(n, 'd');
  }
  fs::create_directories(deep);
  const std::string prefix = deep + "/.Orvanta-next-";
  const std::string fits = prefix + std::string(kPathMax - 1 - prefix.size() - 4, 't') + ".app";
  ASSERT_EQ(fits.size(), kPathMax - 1);
  const std::string one_more = prefix + std::string(kPathMax - prefix.size() - 4, 't') + ".app";
  ASSERT_EQ(one_more.size(), kPathMax);

  const std::vector<Case> cases = {
      {"1023 bytes", fits, false, deep, role::kStaged, kStagedPattern, ""},
      {"1024 bytes", one_more, false, deep, role::kStaged, kStagedPattern,
       "refusing staged path: too long"},
      // Cut to 1023 bytes this is `fits`, which passes; whole, it names an
      // entry somewhere else.
      {"valid name cut from a longer path", fits + "/../../x", false, deep, role::kStaged,
       kStagedPattern, "refusing staged path: too long"},
      {"far too long", "/" + std::string(5000, 'x'), false, app_, role::kLeftover, kStagedPattern,
       "refusing leftover path: too long"},
      {"relative and too long", std::string(2000, 'x'), false, app_, role::kBackup, kBackupPattern,
       "refusing backup path: not absolute"},
  };
  for (const Case& c : cases) run_case(c);
}

// A run checks several names, and reuses what it resolved for a directory
// text it has seen: the names of one run are judged each as if alone.
// Names reached through a link or ".." pass after plain ones, a later name
// in another directory is refused, and each pattern keeps its own answers.
TEST_F(PathPolicy, SeveralChecksInOneRun) {
  const std::string a = app_;
  const std::string link = root_ + "/link";
  const auto check = [](const std::string& path, const std::string& parent, const char* role_name,
                        const char* pattern) {
    if (const auto refused = validate_name(path.c_str(), parent.c_str(), Role{role_name, pattern}))
      fail_with(*refused);
  };
  const auto passes = [&] {
    check(a + "/Orvanta.app", a, role::kDest, kDestPattern);
    check(link + "/.Orvanta-next-1.app", a, role::kStaged, kStagedPattern);
    check(a + "/sub/../.Orvanta-previous-1.app", link, role::kBackup, kBackupPattern);
    check(a + "/.Orvanta-next-failed-1.app", a + "/", role::kLeftover, kStagedPattern);
  };
  EXPECT_EXIT(
      {
        passes();
        std::exit(0);
      },
      testing::ExitedWithCode(0), "^$");
  EXPECT_EXIT(
      {
        passes();
        check(a + "/sub/.Orvanta-next-1.app", a, role::kStaged, kStagedPattern);
      },
      testing::ExitedWithCode(1),
      failure_line("refusing staged path " + a +
                   "/sub/.Orvanta-next-1.app: outside the app directory " + a));
  EXPECT_EXIT(
      {
        passes();
        check(a + "/Orvanta.app", a + "/sub", role::kDest, kDestPattern);
      },
      testing::ExitedWithCode(1),
      failure_line("refusing dest path " + a + "/Orvanta.app: outside the app directory " + a +
                   "/sub"));
  EXPECT_EXIT(
      {
        passes();
        check(a + "/.Orvanta-previous-1.app", a, role::kStaged, kStagedPattern);
      },
      testing::ExitedWithCode(1),
      failure_line("refusing staged path .Orvanta-previous-1.app: not this updater's staged name"));
}

TEST(MatchName, EachPatternKeepsItsAnswersAcrossCalls) {
  const struct {
    const char* name;
    const char* pattern;
    NameMatch expected;
  } cases[] = {
      {"Orvanta.app", kDestPattern, NameMatch::match},
      {"Orvanta.app", kStagedPattern, NameMatch::no_match},
      {".Orvanta-next-1.app", kStagedPattern, NameMatch::match},
      {".Orvanta-next-1.app", kBackupPattern, NameMatch::no_match},
      {".Orvanta-previous-1.app", kBackupPattern, NameMatch::match},
      {".Orvanta-previous-1.app", kDestPattern, NameMatch::no_match},
      {"Orvanta.app", "(", NameMatch::bad_pattern},
      {"Orvanta Beta.app", "^Orvanta Beta\\.app$", NameMatch::match},
      {"Orvanta.app", "^Orvanta Beta\\.app$", NameMatch::no_match},
      {"Orvanta.app", "^Orvanta\\.app$", NameMatch::match},
      {"Orvanta Beta.app", "^Orvanta\\.app$", NameMatch::no_match},
  };
  // Each asked for again and again: no answer depends on an earlier one.
  for (int round = 0; round < 3; ++round) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " ~ " + c.pattern);
      EXPECT_EQ(match_name(c.name, c.pattern), c.expected);
    }
  }
}

// The matcher against the C library's regcomp and regexec in the POSIX
// locale, on names chosen at the edges of each pattern: any disagreement is a
// fault in the matcher.
TEST(MatchName, AgreesWithTheCLibrary) {
  const char* const patterns[] = {
      kDestPattern,
      kStagedPattern,
      kBackupPattern,
      // Other patterns of the forms the matcher understands.
      "^a*b$",
      "^[-a]*$",
      "^(x|xy)y$",
      "^\\$\\^\\(\\)\\*\\.$",
      "^[a-c]*[c-e]*$",
  };
  const char* const names[] = {
      "",
      "Orvanta.app",
      "Orvanta Beta.app",
      "Orvanta Beta.apps",
      "Orvanta.ap",
      "orvanta.app",
      "Orvanta.appOrvanta.app",
      "OrvantaXapp",
      "Orvanta Beta",
      " Orvanta.app",
      ".Orvanta-next-.app",
      ".Orvanta-next-7.2.app",
      ".Orvanta-next-7.2.app.app",
      ".Orvanta-next-failed-7.1.app",
      ".Orvanta-next-7 2.app",
      ".Orvanta-next-7/2.app",
      ".Orvanta-next-\xc3\xa9.app",
      ".Orvanta-next-.ap",
      ".Orvanta-next-",
      ".Orvanta-next-app",
      ".Orvanta-next-x.appx",
      ".Orvanta-previous-7.1.app",
      ".Orvanta-previous-.app",
      ".Orvanta-previous-a_b-c.app",
      "x.Orvanta-previous-1.app",
      ".Orvanta-previous-1.app\n",
      "b",
      "ab",
      "aab",
      "aa",
      "ba",
      "-a-a",
      "a]",
      "xy",
      "xyy",
      "xyyy",
      "$^()*.",
      "abcde",
      "cba",
  };
  for (const char* pattern : patterns) {
    regex_t re;
    ASSERT_EQ(regcomp(&re, pattern, REG_EXTENDED | REG_NOSUB), 0) << pattern;
    for (const char* name : names) {
      const bool expected = regexec(&re, name, 0, nullptr, 0) == 0;
      EXPECT_EQ(match_name(name, pattern), expected ? NameMatch::match : NameMatch::no_match)
          << '"' << name << "\" ~ " << pattern;
    }
    regfree(&re);
  }
}

// A pattern outside those forms is refused whole, never half understood.
TEST(MatchName, RefusesFormsItDoesNotKnow) {
  const char* const patterns[] = {
      "(",      "Orvanta\\.app$", "^Orvanta\\.app", "^a+$",    "^a?$",   "^a{2}$", "^.$",
      "^[^a]$", "^[[:alpha:]]$",  "^[]a]$",         "^[b-a]$", "^(a|)$", "^()$",   "^(a*)$",
      "^(a)*$", "^a$b$",          "^\\a$",          "^[a\\]$", "^[a$",   "^a|b$",  "^\\",
  };
  for (const char* pattern : patterns) {
    EXPECT_EQ(match_name("a", pattern), NameMatch::bad_pattern) << pattern;
  }
}

}  // namespace
