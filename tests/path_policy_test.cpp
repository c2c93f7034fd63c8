// The path policy against real directories: every refusal with its exact
// message, and the names and layouts that must pass.

#include <gtest/gtest.h>
#include <regex.h>

#include <algorithm>
#include <cerrno>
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
  Role role;
  std::string message;  // empty: the path passes
};

void run_case(const Case& c) {
  SCOPED_TRACE(c.what);
  const char* path = c.absent ? nullptr : c.path.c_str();
  const auto refused = validate_name(path, c.parent.c_str(), c.role);
  // As the run's one line would show it: control characters as \xNN.
  std::string shown;
  if (refused) append_escaped(shown, refused->message);
  EXPECT_EQ(shown, c.message);
}

class PathPolicy : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(app_);
    fs::create_directory(app_ + "/sub");
    fs::create_directory_symlink(app_, root_ + "/link");
    // Last components are never looked at: a dangling link with a valid
    // name passes as well as a missing entry.
    fs::create_directory_symlink(root_ + "/nowhere", app_ + "/Orvanta Beta.app");
  }

  TempDir tmp_;
  const std::string root_ = tmp_.path;
  const std::string app_ = root_ + "/Applications";
};

TEST_F(PathPolicy, RefusesOrPassesEachCase) {
  const std::string a = app_;
  const std::string enoent = std::strerror(ENOENT);
  const std::string enotdir = std::strerror(ENOTDIR);
  write_file(a + "/file", "");

  // The leftover name is formed from the backup name as prepare forms it.
  const std::string backup = a + "/.Orvanta-previous-7.1.app";
  const char* backup_base = backup.c_str() + a.size() + 1;
  char leftover[kPathMax];
  std::snprintf(leftover, sizeof leftover, "%s/.Orvanta-next-failed-%s", a.c_str(),
                backup_base + 18);

  const std::vector<Case> cases = {
      {"absent path", "", true, a, kDestRole, "refusing dest path: not absolute"},
      {"empty path", "", false, a, kStagedRole, "refusing staged path: not absolute"},
      {"relative path", "Applications/Orvanta.app", false, a, kDestRole,
       "refusing dest path: not absolute"},
      {"missing directory", a + "/missing/Orvanta.app", false, a, kDestRole,
       "cannot resolve dest directory " + a + "/missing: " + enoent},
      {"file on the way", a + "/file/x/.Orvanta-next-1.app", false, a, kStagedRole,
       "cannot resolve staged directory " + a + "/file/x: " + enotdir},
      {"file as directory", a + "/file/.Orvanta-next-1.app", false, a, kStagedRole,
       "refusing staged path " + a + "/file/.Orvanta-next-1.app: outside the app directory " + a},
      {"missing parent", a + "/Orvanta.app", false, root_ + "/gone", kDestRole,
       "cannot resolve parent " + root_ + "/gone: " + enoent},
      {"subdirectory", a + "/sub/Orvanta.app", false, a, kDestRole,
       "refusing dest path " + a + "/sub/Orvanta.app: outside the app directory " + a},
      {"parent printed as passed", a + "/sub/Orvanta.app", false, root_ + "/link/", kDestRole,
       "refusing dest path " + a + "/sub/Orvanta.app: outside the app directory " + root_ +
           "/link/"},
      {"directory above", root_ + "/Orvanta.app", false, a, kDestRole,
       "refusing dest path " + root_ + "/Orvanta.app: outside the app directory " + a},
      {"lower-case dest", a + "/orvanta.app", false, a, kDestRole,
       "refusing dest path orvanta.app: not this updater's dest name"},
      {"other edition", a + "/Orvanta Gamma.app", false, a, kDestRole,
       "refusing dest path Orvanta Gamma.app: not this updater's dest name"},
      {"space in tag", a + "/.Orvanta-next-7 2.app", false, a, kStagedRole,
       "refusing staged path .Orvanta-next-7 2.app: not this updater's staged name"},
      {"staged name as backup", a + "/.Orvanta-next-7.2.app", false, a, kBackupRole,
       "refusing backup path .Orvanta-next-7.2.app: not this updater's backup name"},
      {"backup name as staged", backup, false, a, kStagedRole,
       "refusing staged path .Orvanta-previous-7.1.app: not this updater's staged name"},
      {"dot as base name", a + "/.", false, a, kDestRole,
       "refusing dest path .: not this updater's dest name"},

      {"dest", a + "/Orvanta.app", false, a, kDestRole, ""},
      {"Beta edition, dangling link", a + "/Orvanta Beta.app", false, a, kDestRole, ""},
      {"trailing slash", a + "/Orvanta.app/", false, a, kDestRole, ""},
      {"trailing slashes", a + "/Orvanta.app//", false, a, kDestRole, ""},
      {"through a symbolic link", root_ + "/link/Orvanta.app", false, a, kDestRole, ""},
      {"parent through a symbolic link", a + "/Orvanta.app", false, root_ + "/link", kDestRole, ""},
      {"dot component", a + "/./Orvanta.app", false, a, kDestRole, ""},
      {"dot-dot component", a + "/sub/../Orvanta.app", false, a, kDestRole, ""},
      {"doubled slash", a + "//.Orvanta-next-1.app", false, a, kStagedRole, ""},
      {"empty staged tag", a + "/.Orvanta-next-.app", false, a, kStagedRole, ""},
      {"staged tag", a + "/.Orvanta-next-7.2_rc-1.app", false, a, kStagedRole, ""},
      {"backup", backup, false, a, kBackupRole, ""},
      {"empty backup tag", a + "/.Orvanta-previous-.app", false, a, kBackupRole, ""},
      {"leftover derived from the backup", leftover, false, a, kLeftoverRole, ""},
  };
  for (const Case& c : cases) run_case(c);
  EXPECT_STREQ(leftover, (a + "/.Orvanta-next-failed-7.1.app").c_str());
}

// A newline inside a name must not let ^ or $ match inside it.
// The message shows the newline as \x0a, so it stays one line.
TEST_F(PathPolicy, RefusesNewlineInName) {
  const std::string a = app_;
  const std::vector<Case> cases = {
      {"trailing newline", a + "/Orvanta.app\n", false, a, kDestRole,
       "refusing dest path Orvanta.app\\x0a: not this updater's dest name"},
      {"newline before", a + "/x\nOrvanta.app", false, a, kDestRole,
       "refusing dest path x\\x0aOrvanta.app: not this updater's dest name"},
      {"newline after", a + "/Orvanta.app\nx", false, a, kDestRole,
       "refusing dest path Orvanta.app\\x0ax: not this updater's dest name"},
      {"newline in tag", a + "/.Orvanta-next-1\n.app", false, a, kStagedRole,
       "refusing staged path .Orvanta-next-1\\x0a.app: not this updater's staged name"},
      {"newline before staged", a + "/x\n.Orvanta-next-1.app", false, a, kStagedRole,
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
      {"1023 bytes", fits, false, deep, kStagedRole, ""},
      {"1024 bytes", one_more, false, deep, kStagedRole, "refusing staged path: too long"},
      // Cut to 1023 bytes this is `fits`, which passes; whole, it names an
      // entry somewhere else.
      {"valid name cut from a longer path", fits + "/../../x", false, deep, kStagedRole,
       "refusing staged path: too long"},
      {"far too long", std::string("/").append(5000, 'x'), false, app_, kLeftoverRole,
       "refusing leftover path: too long"},
      {"relative and too long", std::string(2000, 'x'), false, app_, kBackupRole,
       "refusing backup path: not absolute"},
  };
  for (const Case& c : cases) run_case(c);
}

// A run checks several names, and reuses what it resolved for a directory
// text it has seen: the names of one run are judged each as if alone.
// Names reached through a link or ".." pass after plain ones, a later name
// in another directory is refused, and each role keeps its own answers.
TEST_F(PathPolicy, SeveralChecksInOneRun) {
  const std::string a = app_;
  const std::string link = root_ + "/link";
  const auto check = [](const std::string& path, const std::string& parent, const Role& role) {
    if (const auto refused = validate_name(path.c_str(), parent.c_str(), role)) fail_with(*refused);
  };
  const auto passes = [&] {
    check(a + "/Orvanta.app", a, kDestRole);
    check(link + "/.Orvanta-next-1.app", a, kStagedRole);
    check(a + "/sub/../.Orvanta-previous-1.app", link, kBackupRole);
    check(a + "/.Orvanta-next-failed-1.app", a + "/", kLeftoverRole);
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
        check(a + "/sub/.Orvanta-next-1.app", a, kStagedRole);
      },
      testing::ExitedWithCode(1),
      failure_line("refusing staged path " + a +
                   "/sub/.Orvanta-next-1.app: outside the app directory " + a));
  EXPECT_EXIT(
      {
        passes();
        check(a + "/Orvanta.app", a + "/sub", kDestRole);
      },
      testing::ExitedWithCode(1),
      failure_line("refusing dest path " + a + "/Orvanta.app: outside the app directory " + a +
                   "/sub"));
  EXPECT_EXIT(
      {
        passes();
        check(a + "/.Orvanta-previous-1.app", a, kStagedRole);
      },
      testing::ExitedWithCode(1),
      failure_line("refusing staged path .Orvanta-previous-1.app: not this updater's staged name"));
}

// Each role's rule, written out: a name of one role is no other role's
// (the leftover's rule is the staged one).
TEST(RoleName, EachRoleTakesItsOwnNames) {
  const struct {
    const char* name;
    bool dest, staged, backup;
  } cases[] = {
      {"Orvanta.app", true, false, false},
      {"Orvanta Beta.app", true, false, false},
      {".Orvanta-next-1.app", false, true, false},
      {".Orvanta-next-failed-1.app", false, true, false},
      {".Orvanta-next-.app", false, true, false},
      {".Orvanta-previous-1.app", false, false, true},
      {".Orvanta-previous-.app", false, false, true},
      {".Orvanta-previous-a.Z_9-.app", false, false, true},
      {"Orvanta", false, false, false},
      {".Orvanta-next-1", false, false, false},
      {".Orvanta-next-1.App", false, false, false},
      {".Orvanta-next.app", false, false, false},
      {".Orvanta-previous-1/.app", false, false, false},
      {"", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_role_name(c.name, kDestRole), c.dest);
    EXPECT_EQ(is_role_name(c.name, kStagedRole), c.staged);
    EXPECT_EQ(is_role_name(c.name, kBackupRole), c.backup);
    EXPECT_EQ(is_role_name(c.name, kLeftoverRole), c.staged);
  }
}

// The rules against the C library's regcomp and regexec of each role's
// pattern in the POSIX locale, on names chosen at the edges of each rule,
// every byte as a tag and in a name, and every name cut short: any
// disagreement is a fault in the rule or in the pattern.
TEST(RoleName, AgreesWithTheCLibrary) {
  std::vector<std::string> names = {
      "",
      "Orvanta.app",
      "Orvanta Beta.app",
      "Orvanta Beta.apps",
      "Orvanta.ap",
      "orvanta.app",
      "Orvanta.appOrvanta.app",
      "Orvanta.app.app",
      "OrvantaXapp",
      "Orvanta Beta",
      "Orvanta  Beta.app",
      " Orvanta.app",
      "Orvanta.app ",
      "Orvanta Gamma.app",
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
      ".Orvanta-next.app",
      ".Orvanta-next-x.appx",
      ".orvanta-next-1.app",
      ".Orvanta-previous-7.1.app",
      ".Orvanta-previous-.app",
      ".Orvanta-previous-a_b-c.app",
      "x.Orvanta-previous-1.app",
      ".Orvanta-previous-1.app\n",
      "\n.Orvanta-previous-1.app",
      ".Orvanta-previous-1.app\n.Orvanta-previous-1.app",
  };
  // Every byte but NUL, which ends a base name, as a tag, inside a tag, and
  // in the installed bundle's name.
  for (int b = 1; b < 256; ++b) {
    const std::string c(1, static_cast<char>(b));
    for (const std::string& name :
         {".Orvanta-next-" + c + ".app", ".Orvanta-previous-7" + c + "1.app",
          "Orvanta" + c + ".app", "Orvanta" + c + "Beta.app", c + ".Orvanta-next-1.app"}) {
      names.push_back(name);
    }
  }
  // Every name of each role cut short: a prefix of a name is not a name.
  for (const char* whole : {"Orvanta.app", "Orvanta Beta.app", ".Orvanta-next-failed-7.1.app",
                            ".Orvanta-previous-7.1.app"}) {
    for (std::size_t n = 0; whole[n] != '\0'; ++n) names.emplace_back(whole, n);
  }
  for (const Role& role : {kDestRole, kStagedRole, kBackupRole, kLeftoverRole}) {
    regex_t re;
    ASSERT_EQ(regcomp(&re, role.pattern, REG_EXTENDED | REG_NOSUB), 0) << role.pattern;
    for (const std::string& name : names) {
      const bool expected = regexec(&re, name.c_str(), 0, nullptr, 0) == 0;
      EXPECT_EQ(is_role_name(name, role), expected) << '"' << name << "\" ~ " << role.pattern;
    }
    regfree(&re);
  }
}

}  // namespace
