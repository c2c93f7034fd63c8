// prepare through the real binary, on real bundle directories: the record it
// writes, the paths it accepts, and every check that refuses it before
// anything is written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/support.h"
#include "support/update.h"

namespace fs = std::filesystem;

namespace {

// What a refused run must leave alone: the file at the journal path and
// every entry of the app directory, by name and inode number.
std::string disk_state(const Update& u) {
  // Directory iteration comes in no fixed order, so the names are gathered and sorted first;
  // otherwise two snapshots of an unchanged directory could differ.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(u.apps)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  std::string state = "journal=" + read_file(u.journal) + "\n";
  // The inode number comes from lstat, so a symbolic link is recorded as itself and a dangling one
  // still has an entry. A rename changes the name beside an inode, and a replaced entry shows
  // another inode or build, so either breaks the comparison.
  for (const std::string& n : names) {
    state += n + " " + std::to_string(lstat_of(u.apps + "/" + n).st_ino) + " " +
             build_at(u.apps + "/" + n) + "\n";
  }
  return state;
}

// An Info.plist holding exactly the given dictionary entries.
void write_plist(const std::string& bundle, const std::string& entries) {
  // This succeeds when Contents/ is already there, so the helper can swap the dictionary of a
  // finished bundle. The entries go in as raw XML: the caller supplies the tags and any escaping.
  fs::create_directories(bundle + "/Contents");
  write_file(bundle + "/Contents/Info.plist",
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" +
                 entries + "</dict>\n</plist>\n");
}

// The paths are read from the update at the moment of the call. A test that edits dest, staged or
// backup has to do so first, and the same fields then serve as the expected values.
std::vector<std::string> prepare_args(const Update& u) {
  return {"prepare", u.journal, "--dest", u.dest, "--staged", u.staged, "--backup", u.backup};
}

std::string dev_text(const std::string& path) {
  // The device number as recorded: its low 32 bits, signed.
  auto dev32 = static_cast<std::int32_t>(static_cast<std::uint32_t>(lstat_of(path).st_dev));
  // Going through a signed 32-bit value matters once bit 31 is set: a device number of 0xffffffff
  // is expected as -1, and 0x100000002 as 2.
  return std::to_string(static_cast<long long>(dev32));
}

TEST(Prepare, WritesTheFifteenKeyRecordOverAnyOldJournalAndMovesNothing) {
  Update u;
  make_update(u);
  // A closed journal: one of an update in progress is refused.
  write_file(u.journal, "schema\t1\nphase\tcommitted\nother\tkey\n");
  const auto dest_ino = lstat_of(u.dest).st_ino;
  const auto staged_ino = lstat_of(u.staged).st_ino;
  const long long before = std::time(nullptr);
  RunResult r = run_bp(prepare_args(u));
  const long long after = std::time(nullptr);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, expand(u,
                          "prepared: dest={dest} staged={staged} backup={backup} old=1.0 "
                          "new=2.0\n"));

  const std::string created = journal_value(u, "createdAt");
  const long long created_at = std::atoll(created.c_str());
  EXPECT_LE(before, created_at);
  EXPECT_LE(created_at, after);
  // The fifteen keys in their order, each value with "{dest}" and the like.
  const JournalValues record = {
      {"schema", "1"},
      {"phase", "prepared"},
      {"pending", ""},
      {"dest", "{dest}"},
      {"staged", "{staged}"},
      {"backup", "{backup}"},
      {"leftover", "{leftover}"},
      {"parent", "{apps}"},
      {"dev", dev_text(u.dest)},
      {"destIno", std::to_string(dest_ino)},
      {"stagedIno", std::to_string(staged_ino)},
      {"bundleId", "com.example.orvanta"},
      {"oldVersion", "1.0"},
      {"newVersion", "2.0"},
      {"createdAt", std::to_string(created_at)},
  };
  std::string expected;
  for (const auto& [key, value] : record) expected += key + "\t" + expand(u, value) + "\n";
  // Then, where the file system records them, the birth times of both builds.
  EXPECT_EQ(read_file(u.journal), expected + birth_lines(u));
  EXPECT_FALSE(exists(u.journal + ".tmp"));
  EXPECT_EQ(lstat_of(u.dest).st_ino, dest_ino);
  EXPECT_EQ(lstat_of(u.staged).st_ino, staged_ino);
  EXPECT_EQ(build_at(u.dest), "previous");
  EXPECT_EQ(build_at(u.staged), "new");
  EXPECT_FALSE(exists(u.backup));
}

// The Info dictionary is read where CoreFoundation reads it: Resources/ in a
// bundle without Contents/, and folders and files spelt in another case.
TEST(Prepare, ReadsTheInfoDictionaryWhereCoreFoundationDoes) {
  const struct {
    const char* what;
    const char* dest_folder;  // what dest's Contents/ becomes
    const char* dest_file;    // and the Info.plist in it
    const char* staged_folder;
    const char* staged_file;
  } cases[] = {
      {"the old layout", "Resources", "Info.plist", "Resources", "Info.plist"},
      {"Info-macos.plist", "Contents", "Info-macos.plist", "Contents", "Info-macos.plist"},
      {"other spellings", "contents", "info.plist", "CONTENTS", "Info-macos.plist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Update u;
    make_update(u);
    // Renamed in place, so that this also holds on a volume that ignores case.
    fs::rename(u.dest + "/Contents/Info.plist", u.dest + "/Contents/" + c.dest_file);
    fs::rename(u.dest + "/Contents", u.dest + "/" + c.dest_folder);
    fs::rename(u.staged + "/Contents/Info.plist", u.staged + "/Contents/" + c.staged_file);
    fs::rename(u.staged + "/Contents", u.staged + "/" + c.staged_folder);
    const RunResult r = run_bp(prepare_args(u));
    // A folder counts in any letter case, but the files are opened by their
    // canonical names (Contents/Info.plist): other spellings are read only
    // where the volume ignores case.
    const bool canonical = std::string(c.dest_folder) != "contents";
    if (canonical || fs::exists(u.dest + "/Contents/Info.plist")) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, expand(u,
                              "prepared: dest={dest} staged={staged} backup={backup} old=1.0 "
                              "new=2.0\n"));
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err,
                expand(u, "bundle-pivot: cannot read bundle identities at {dest} / {staged}\n"));
    }
  }
}

TEST(Prepare, RecordsPathsAsTypedAndResolvesOnlyParentAndLeftover) {
  struct Case {
    const char* name;
    std::function<void(Update&)> setup;   // adjusts the layout and the paths passed
    std::string leftover = "{leftover}";  // the leftover recorded (see expand())
    std::string old_version = "1.0";
    std::string new_version = "2.0";
  };
  const Case cases[] = {
      {"dest with a trailing slash", [](Update& u) { u.dest += "/"; }},
      {"app directory reached through a symbolic link",
       [](Update& u) {
         const std::string link = u.dir / "link";
         fs::create_directory_symlink(u.apps, link);
         u.dest = link + "/Orvanta.app";
         u.staged = link + "/.Orvanta-next-2.0.app";
         u.backup = link + "/.Orvanta-previous-1.0.app";
       }},
      {"dot and dot-dot components that pass through no bundle",
       [](Update& u) {
         fs::create_directory(u.apps + "/sub");
         u.backup = u.apps + "/./sub/../.Orvanta-previous-1.0.app";
       }},
      {"backup with an empty tag", [](Update& u) { u.backup = u.apps + "/.Orvanta-previous-.app"; },
       "{apps}/.Orvanta-next-failed-.app"},
      {"the beta's name and a tag of every allowed character",
       [](Update& u) {
         fs::rename(u.dest, u.apps + "/Orvanta Beta.app");
         u.dest = u.apps + "/Orvanta Beta.app";
         u.backup = u.apps + "/.Orvanta-previous-a.Z_9-.app";
       },
       "{apps}/.Orvanta-next-failed-a.Z_9-.app"},
      {"a staged build of a lower version",
       [](Update& u) { make_bundle(u.staged, kBundleId, "0.9"); }, "{leftover}", "1.0", "0.9"},
  };
  for (const Case& c : cases) {
    Update u;
    make_update(u);
    c.setup(u);
    RunResult r = run_bp(prepare_args(u));
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, expand(u, "prepared: dest={dest} staged={staged} backup={backup} old=" +
                                   c.old_version + " new=" + c.new_version + "\n"))
        << c.name;
    EXPECT_EQ(journal_value(u, "dest"), u.dest) << c.name;
    EXPECT_EQ(journal_value(u, "staged"), u.staged) << c.name;
    EXPECT_EQ(journal_value(u, "backup"), u.backup) << c.name;
    EXPECT_EQ(journal_value(u, "parent"), u.apps) << c.name;
    EXPECT_EQ(journal_value(u, "leftover"), expand(u, c.leftover)) << c.name;
    EXPECT_EQ(journal_value(u, "oldVersion"), c.old_version) << c.name;
    EXPECT_EQ(journal_value(u, "newVersion"), c.new_version) << c.name;
  }
}

// The status line carries paths from the command line and versions from a
// downloaded bundle: an escape sequence in either is shown, not sent to the
// terminal, and other characters pass unchanged.
TEST(Prepare, TheStatusLineShowsControlCharactersEscaped) {
  TempDir dir;
  // The escape and bell bytes are part of a real directory name, so they reach the status line
  // through all three paths rather than through a message made up for the test.
  const std::string apps = dir / "Apps\x1b]0;owned\x07";
  fs::create_directories(apps);
  const std::string dest = apps + "/Orvanta.app";
  const std::string staged = apps + "/.Orvanta-next-2.0.app";
  const std::string backup = apps + "/.Orvanta-previous-1.0.app";
  make_bundle(dest, kBundleId, "1.0");
  fs::create_directories(staged + "/Contents");
  // The new version comes from a binary property list instead of the bundle helper, since it
  // carries the bytes whose display is checked below.
  fs::copy_file(std::string(BP_FIXTURES) + "/output/c1-version.bplist",
                staged + "/Contents/Info.plist");
  RunResult r =
      run_bp({"prepare", dir / "journal", "--dest", dest, "--staged", staged, "--backup", backup});
  ASSERT_EQ(r.status, 0) << r.err;
  // The doubled backslashes make this the visible text: a backslash, an x and two hex digits for
  // each control byte, four characters where the path holds one byte.
  const std::string shown = dir.path + "/Apps\\x1b]0;owned\\x07";
  // In the version, the bytes c2 9b appear as escapes while c3 9f passes raw, though 9b and 9f
  // both lie between 80 and 9f. The choice therefore has to go by the whole sequence: escaping
  // single bytes by range would damage ordinary text.
  EXPECT_EQ(r.out, "prepared: dest=" + shown + "/Orvanta.app staged=" + shown +
                       "/.Orvanta-next-2.0.app backup=" + shown +
                       "/.Orvanta-previous-1.0.app old=1.0 new=2.0\\xc2\\x9b\xc3\x9f\xe2\x82\xac"
                       "\xf0\x9f\x98\x80\n");
  // The journal keeps the value as read; only the line shows it escaped.
  EXPECT_NE(read_file(dir / "journal").find("\nnewVersion\t2.0\xc2\x9b\xc3\x9f"),
            std::string::npos);
}

TEST(Prepare, RecordsAnIdentifierOfTheLongestLengthTheJournalHoldsWhole) {
  Update u;
  make_update(u);
  // 4095 bytes is the last length accepted; the refusal cases below use 4096. Both bundles get the
  // same identifier, as a difference between them would be refused as an edition mismatch.
  const std::string id(4095, 'i');
  make_bundle(u.dest, id, "1.0");
  make_bundle(u.staged, id, "2.0");
  RunResult r = run_bp(prepare_args(u));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(journal_value(u, "bundleId"), id);
}

TEST(Prepare, RefusesBeforeWritingAnything) {
  const std::string too_long(1100, 'x');
  struct Case {
    const char* name;
    std::function<void(Update&)> setup;  // adjusts the layout and the paths passed
    std::string message;                 // with "{dest}" and the like (see expand())
  };
  const Case cases[] = {
      // Paths and their policy, in the order they are checked.
      {"relative dest", [](Update& u) { u.dest = "Orvanta.app"; },
       "refusing dest path: not absolute"},
      {"dest in a missing directory", [](Update& u) { u.dest = u.dir / "missing/Orvanta.app"; },
       "cannot resolve {dir}/missing: No such file or directory"},
      {"dest too long, its directory resolves",
       [&](Update& u) { u.dest = u.apps + "/" + too_long + ".app"; },
       "refusing dest path: too long"},
      // The directory is taken from the copy cut to the path buffer, and
      // it is resolved before the path policy sees the whole path.
      {"dest too long, its cut directory is missing",
       [&](Update& u) { u.dest = u.apps + "/missing/" + too_long; },
       "cannot resolve {apps}/missing: No such file or directory"},
      {"dest of another name", [](Update& u) { u.dest = u.apps + "/Orvanta2.app"; },
       "refusing dest path Orvanta2.app: not this updater's dest name"},
      {"staged outside the app directory",
       [](Update& u) { u.staged = u.dir / ".Orvanta-next-2.0.app"; },
       "refusing staged path {staged}: outside the app directory {apps}"},
      {"staged of another name", [](Update& u) { u.staged = u.apps + "/.Orvanta-new-2.0.app"; },
       "refusing staged path .Orvanta-new-2.0.app: not this updater's staged name"},
      {"staged too long",
       [&](Update& u) { u.staged = u.apps + "/.Orvanta-next-" + too_long + ".app"; },
       "refusing staged path: too long"},
      {"backup of another name", [](Update& u) { u.backup = u.apps + "/.Orvanta-prev-1.0.app"; },
       "refusing backup path .Orvanta-prev-1.0.app: not this updater's backup name"},
      {"backup too long",
       [&](Update& u) { u.backup = u.apps + "/.Orvanta-previous-" + too_long + ".app"; },
       "refusing backup path: too long"},
      // Directories, volume and the backup path.
      {"dest missing", [](Update& u) { fs::rename(u.dest, u.dir / "aside"); },
       "dest {dest} is not a directory: No such file or directory"},
      {"dest a symbolic link to the bundle",
       [](Update& u) {
         fs::rename(u.dest, u.dir / "aside");
         fs::create_directory_symlink(u.dir / "aside", u.dest);
       },
       "dest {dest} is not a directory: Not a directory"},
      {"staged missing", [](Update& u) { fs::rename(u.staged, u.dir / "aside"); },
       "staged {staged} is not a directory: No such file or directory"},
      {"staged a file",
       [](Update& u) {
         fs::rename(u.staged, u.dir / "aside");
         write_file(u.staged, "");
       },
       "staged {staged} is not a directory: Not a directory"},
      {"an empty file at the backup path", [](Update& u) { write_file(u.backup, ""); },
       "backup path {backup} already exists"},
      {"an empty directory at the backup path", [](Update& u) { fs::create_directory(u.backup); },
       "backup path {backup} already exists"},
      {"a dangling symbolic link at the backup path",
       [](Update& u) { fs::create_symlink(u.dir / "nowhere", u.backup); },
       "backup path {backup} already exists"},
      {"a backup name the file system cannot hold",
       [](Update& u) {
         u.backup = u.apps + "/.Orvanta-previous-" + std::string(300, 'n') + ".app";
       },
       "cannot stat backup path {backup}: File name too long"},
      {"a symbolic link to a directory at the backup path, given with a slash",
       [](Update& u) {
         fs::create_directory_symlink(u.dir.path, u.backup);
         u.backup += "/";
       },
       "backup path {backup} already exists"},
      {"a dangling symbolic link at the backup path, given with a slash",
       [](Update& u) {
         fs::create_symlink(u.dir / "nowhere", u.backup);
         u.backup += "/";
       },
       "backup path {backup} already exists"},
      // The leftover path, where a rollback would set the new build aside.
      {"a failed build of an earlier update from the same version at the leftover path",
       [](Update& u) { make_bundle(u.leftover, kBundleId, "1.1"); },
       "leftover path {leftover} already exists"},
      {"an empty file at the leftover path", [](Update& u) { write_file(u.leftover, ""); },
       "leftover path {leftover} already exists"},
      {"a staged tag that makes the staged path the leftover path",
       [](Update& u) {
         fs::rename(u.staged, u.leftover);
         u.staged = u.leftover;
       },
       "leftover path {leftover} already exists"},
      // A path whose ".." climbs back out of a bundle resolves into the app
      // directory now, but through contents that move with the bundle.
      {"backup reached through dest",
       [](Update& u) { u.backup = u.dest + "/Contents/../../.Orvanta-previous-1.0.app"; },
       "refusing backup path {backup}: it passes through the bundle at {dest}"},
      {"backup reached through a link into the staged build",
       [](Update& u) {
         fs::create_directory_symlink(u.staged + "/Contents", u.apps + "/link");
         u.backup = u.apps + "/link/../../.Orvanta-previous-1.0.app";
       },
       "refusing backup path {backup}: it passes through the bundle at {staged}"},
      {"staged reached through dest",
       [](Update& u) { u.staged = u.dest + "/../.Orvanta-next-2.0.app"; },
       "refusing staged path {staged}: it passes through the bundle at {dest}"},
      // 232 bytes of tag: the backup's name takes 254 bytes and fits the
      // volume's 255, the leftover's, seven bytes longer, does not.
      {"a leftover name the file system cannot hold",
       [](Update& u) {
         const std::string tag(232, 't');
         u.backup = u.apps + "/.Orvanta-previous-" + tag + ".app";
         u.leftover = u.apps + "/.Orvanta-next-failed-" + tag + ".app";  // as prepare forms it
       },
       "cannot stat leftover path {leftover}: File name too long"},
      // Trailing slashes never let a symbolic link pass for a directory.
      {"dest a symbolic link to the bundle, given with a slash",
       [](Update& u) {
         fs::rename(u.dest, u.dir / "aside");
         fs::create_directory_symlink(u.dir / "aside", u.dest);
         u.dest += "/";
       },
       "dest {dest} is not a directory: Not a directory"},
      {"staged a symbolic link to the bundle, given with two slashes",
       [](Update& u) {
         fs::rename(u.staged, u.dir / "aside");
         fs::create_directory_symlink(u.dir / "aside", u.staged);
         u.staged += "//";
       },
       "staged {staged} is not a directory: Not a directory"},
      // What the bundles say of themselves.
      {"dest without an identifier",
       [](Update& u) {
         write_plist(u.dest, "<key>CFBundleShortVersionString</key><string>1.0</string>\n");
       },
       "cannot read bundle identities at {dest} / {staged}"},
      {"staged without an Info dictionary, and dest without a version",
       [](Update& u) {
         fs::remove(u.staged + "/Contents/Info.plist");
         write_plist(u.dest, "<key>CFBundleIdentifier</key><string>" + kBundleId + "</string>\n");
       },
       "cannot read bundle identities at {dest} / {staged}"},
      // An empty Contents/ hides an Info.plist at the bundle's root, as
      // CoreFoundation never reads that one.
      {"staged with an empty Contents/ and an Info.plist at its root",
       [](Update& u) { fs::rename(u.staged + "/Contents/Info.plist", u.staged + "/Info.plist"); },
       "cannot read bundle identities at {dest} / {staged}"},
      {"staged without a version",
       [](Update& u) {
         write_plist(u.staged, "<key>CFBundleIdentifier</key><string>" + kBundleId + "</string>\n");
       },
       "cannot read bundle versions at {dest} / {staged}"},
      {"staged of another edition",
       [](Update& u) { make_bundle(u.staged, "com.example.orvanta-beta", "2.0"); },
       "refusing edition mismatch: {dest} is com.example.orvanta, {staged} is com.example.orvanta-beta"},
      {"identifiers that differ only in case",
       [](Update& u) { make_bundle(u.staged, "com.example.Orvanta", "2.0"); },
       "refusing edition mismatch: {dest} is com.example.orvanta, {staged} is com.example.Orvanta"},
      // Texts the journal could not hold whole.
      {"an identifier too long to record",
       [](Update& u) {
         make_bundle(u.dest, std::string(4096, 'i'), "1.0");
         make_bundle(u.staged, std::string(4096, 'i'), "2.0");
       },
       "refusing bundle at {dest}: its identifier is too long to record"},
      {"an old version too long to record",
       [](Update& u) { make_bundle(u.dest, kBundleId, std::string(4096, '1')); },
       "refusing bundle at {dest}: its version is too long to record"},
      {"a new version too long to record",
       [](Update& u) { make_bundle(u.staged, kBundleId, std::string(5000, '2')); },
       "refusing bundle at {staged}: its version is too long to record"},
      {"an old version holding a TAB",
       [](Update& u) { make_bundle(u.dest, kBundleId, "1.0\tbeta"); },
       "refusing journal value for oldVersion: control characters"},
      {"a new version holding a TAB",
       [](Update& u) { make_bundle(u.staged, kBundleId, "2.0\tbeta"); },
       "refusing journal value for newVersion: control characters"},
  };
  for (const Case& c : cases) {
    Update u;
    make_update(u);
    write_file(u.journal, "schema\t1\nphase\tcommitted\npending\t\n");
    c.setup(u);
    const std::string message = expand(u, c.message);
    const std::string before = disk_state(u);
    RunResult r = run_bp(prepare_args(u));
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, "bundle-pivot: " + message + "\n") << c.name;
    EXPECT_EQ(disk_state(u), before) << c.name;
    EXPECT_FALSE(exists(u.journal + ".tmp")) << c.name;
  }
}

TEST(Prepare, RefusesALeftoverPathThatDoesNotFitThePathBuffer) {
  // The leftover name is three bytes longer than the backup's, so a backup
  // path that fits can make a leftover path that does not.  A deep app
  // directory keeps every name short enough for the file system.
  for (std::size_t backup_length : {std::size_t{1020}, std::size_t{1021}}) {
    TempDir dir;
    std::string apps = dir.path;
    // Each pass adds 201 bytes, in components short enough for any usual volume. From a temporary
    // path of 30 bytes the lengths are 231, 432, 633 and 834, where the loop stops.
    while (apps.size() < 800) {
      apps += '/';
      apps.append(200, 'd');
    }
    fs::create_directories(apps);
    const std::string dest = apps + "/Orvanta.app";
    const std::string staged = apps + "/.Orvanta-next-2.0.app";
    make_bundle(dest, kBundleId, "1.0");
    make_bundle(staged, kBundleId, "2.0");
    const std::string prefix = apps + "/.Orvanta-previous-";
    // The 4 is the length of ".app". With an app directory of 834 bytes the prefix is 853, so a
    // backup of 1020 bytes needs a tag of 163. The subtraction is unsigned: the prefix and suffix
    // must fit within the wanted length.
    const std::string tag(backup_length - prefix.size() - 4, 't');
    const std::string backup = prefix + tag + ".app";
    ASSERT_EQ(backup.size(), backup_length);
    const std::string leftover = apps + "/.Orvanta-next-failed-" + tag + ".app";
    const std::string journal = dir / "journal";

    RunResult r =
        run_bp({"prepare", journal, "--dest", dest, "--staged", staged, "--backup", backup});
    // The buffer also holds the closing zero byte, so 1023 characters is the most that fits. A
    // backup of 1020 gives a leftover of exactly 1023 and is accepted; 1021 gives 1024 and is
    // refused, though the backup itself would fit.
    if (leftover.size() < 1024) {
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(leftover.size(), 1023u);
      EXPECT_NE(read_file(journal).find("\nleftover\t" + leftover + "\n"), std::string::npos);
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "bundle-pivot: refusing leftover path: too long\n");
      EXPECT_FALSE(exists(journal));
    }
  }
}

TEST(Prepare, RefusesBundlesOnTwoVolumes) {
  // The staged build lies on a file system of its own, mounted in a private
  // mount namespace that ends with the run.
  Update u;
  make_update(u);
  fs::rename(u.staged, u.dir / "staged-source");
  fs::create_directory(u.staged);
  const std::string script =
      expand(u,
             "mount -t tmpfs tmpfs '{staged}' 2>/dev/null || exit 77\n"
             "cp -a '{dir}/staged-source/.' '{staged}/' || exit 77\n"
             ": >'{dir}/mounted'\n"
             "exec '" BP_BINARY
             "' prepare '{journal}' --dest '{dest}' --staged '{staged}' --backup '{backup}' "
             ">'{dir}/out' 2>'{dir}/err'\n");
  write_file(u.dir / "run.sh", script);
  const std::string unshare = "unshare -m sh '" + (u.dir / "run.sh") + "' 2>/dev/null";
  const int status = std::system(unshare.c_str());
  if (!exists(u.dir / "mounted")) {
    GTEST_SKIP() << "no private mount namespace with a file system of its own here";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(read_file(u.dir / "out"), "");
  EXPECT_EQ(read_file(u.dir / "err"),
            expand(u, "bundle-pivot: refusing exchange across volumes: {dest} and {staged}\n"));
  EXPECT_FALSE(exists(u.journal));
}

}  // namespace
