// Recovery takes a volume back under another device number only with proof
// that it holds the builds prepare recorded: besides the inode numbers and
// the identifier, which a volume laid out the same way repeats, both builds'
// birth times, and their versions wherever they can be read.  A journal
// without the birth times is never taken back.  Through the real binary:
// first with the recorded device number edited, as a returned volume shows
// it, then on real volumes (root only): two ext4 images made alike, whose
// inode numbers collide, and a FUSE volume that records no birth times.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/birth.h"
#include "support/filesystems.h"
#include "support/support.h"
#include "support/update.h"

namespace fs = std::filesystem;

namespace {

#define MOUNT_OR_SKIP(var, expr) \
  const Mounted var = (expr);    \
  if (!var.ok()) GTEST_SKIP() << var.skip_reason;

std::vector<std::string> prepare_args(const Update& u) {
  return {"prepare", u.journal, "--dest", u.dest, "--staged", u.staged, "--backup", u.backup};
}

std::string moved_volume(const Update& u) {
  return "bundle-pivot: refusing recovery: dest " + u.dest + " moved to another volume\n";
}

// What a refused run must leave: the journal byte for byte and the builds
// where they were.
std::string state(const Update& u) { return read_file(u.journal) + "|" + layout(u); }

// ---------------------------------------------------------------------------
// The record

TEST(Fingerprint, PrepareAppendsBothBirthTimesAfterTheFifteenKeys) {
  Update u;
  make_update(u);
  const std::string births = birth_lines(u);
  if (births.empty()) GTEST_SKIP() << "the scratch directory's file system records no birth times";
  const RunResult r = run_bp(prepare_args(u));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string journal = read_file(u.journal);
  const std::size_t created = journal.find("createdAt\t");
  ASSERT_NE(created, std::string::npos);
  EXPECT_EQ(journal.substr(journal.find('\n', created) + 1), births);
  EXPECT_EQ(std::count(journal.begin(), journal.end(), '\n'), 17);
  // Renames keep a directory's birth time: the road never changes them.
  run_steps(u, {"swap", "backup"});
  EXPECT_EQ(journal_value(u, "destBirth") + journal_value(u, "stagedBirth"),
            journal_text_value(journal, "destBirth").value_or("") +
                journal_text_value(journal, "stagedBirth").value_or(""));
}

// ---------------------------------------------------------------------------
// Another device number than recorded

// Rewrites the Info.plist of the bundle at `path` with the given entries.
void write_info(const std::string& path, const std::string& entries) {
  write_file(path + "/Contents/Info.plist",
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" +
                 entries + "</dict>\n</plist>\n");
}

std::string identifier_entry() {
  return "<key>CFBundleIdentifier</key><string>" + kBundleId + "</string>\n";
}

// After a swap, under another device number: taken back, and the step owed
// finished, only where the builds under the names are proved to be the
// recorded ones.  The new build is installed, the previous one at staged.
TEST(Fingerprint, AnotherDeviceNumberIsTakenBackOnlyWithTheRecordedBuilds) {
  const struct {
    const char* what;
    std::function<void(Update&)> change;
    bool taken;
  } cases[] = {
      {"the recorded builds", [](Update&) {}, true},
      {"a journal of an older version, without birth times",
       [](Update& u) {
         edit_journal(u, {{"destBirth", kAbsent}, {"stagedBirth", kAbsent}});
       },
       false},
      {"one birth time missing",
       [](Update& u) {
         edit_journal(u, {{"stagedBirth", kAbsent}});
       },
       false},
      {"one birth time empty",
       [](Update& u) {
         edit_journal(u, {{"destBirth", ""}});
       },
       false},
      {"the previous build made at another time",
       [](Update& u) {
         edit_journal(u, {{"destBirth", "1000000000.000000000"}});
       },
       false},
      {"the previous build of another version",
       [](Update& u) {
         write_info(u.staged, identifier_entry() +
                                  "<key>CFBundleShortVersionString</key><string>1.1</string>\n");
       },
       false},
      {"the new build of another version",
       [](Update& u) {
         write_info(u.dest, identifier_entry() +
                                "<key>CFBundleShortVersionString</key><string>2.1</string>\n");
       },
       false},
      {"a build whose version cannot be read",
       [](Update& u) { write_info(u.staged, identifier_entry()); }, true},
      {"a journal that records no versions",
       [](Update& u) {
         edit_journal(u, {{"oldVersion", kAbsent}, {"newVersion", kAbsent}});
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Update u;
    prepare_update(u);
    if (journal_value(u, "destBirth") == kAbsent) {
      GTEST_SKIP() << "the scratch directory's file system records no birth times";
    }
    run_steps(u, {"swap"});
    c.change(u);
    edit_journal(u, {{"dev", "12345678"}});
    const std::string before = state(u);

    const RunResult r = run_bp({"recover", u.journal});
    if (c.taken) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, "recovered: previous bundle moved to " + u.backup + "\n");
      EXPECT_NE(journal_value(u, "dev"), "12345678");
      EXPECT_EQ(layout(u), "N-P-");
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, moved_volume(u));
      EXPECT_EQ(state(u), before);
    }
  }
}

// A journal written before the birth times were recorded still carries its
// update to the end on the volume it names: only re-identification needs
// them, and the steps neither need nor add them.
TEST(Fingerprint, AJournalWithoutBirthTimesStillRunsTheRoad) {
  Update u;
  prepare_update(u);
  edit_journal(u, {{"destBirth", kAbsent}, {"stagedBirth", kAbsent}});
  run_steps(u, {"swap", "backup", "rollback", "abandon"});
  EXPECT_EQ(layout(u), "P--N");
  EXPECT_EQ(journal_value(u, "destBirth"), kAbsent);
  EXPECT_EQ(journal_value(u, "stagedBirth"), kAbsent);
}

// ---------------------------------------------------------------------------
// Real volumes

// The reproduction: an update swapped on one volume; another volume, made
// and laid out the same way, takes its place at the same mount point.  Its
// builds carry the recorded inode numbers and identifier, in the order of
// "exchange never happened".  Taken for the recorded volume, recover wrote
// "prepared" and the next swap installed that volume's build while status
// showed the recorded versions.  Now recover refuses and changes nothing,
// with the birth times and without them (a journal of an older version).
TEST(FingerprintOnVolumes, AVolumeMadeLikeTheRecordedOneIsNotTakenForIt) {
  Volumes v;
  TempDir journal_dir;
  MOUNT_OR_SKIP(a, v.make(image_volume_type()));
  Update u;
  make_update_at(u, a.path, journal_dir.path);
  ASSERT_EQ(run_bp(prepare_args(u)).status, 0);
  ASSERT_NE(journal_value(u, "destBirth"), kAbsent) << image_volume_type() << " has birth times";
  run_steps(u, {"swap"});
  const std::string swapped = read_file(u.journal);

  MOUNT_OR_SKIP(b, v.make(image_volume_type()));
  if (const std::string why = v.mount_in_place_of(a.path, b.path); !why.empty()) {
    GTEST_SKIP() << why;
  }
  Update twin;
  make_update_at(twin, b.path, journal_dir.path);
  ASSERT_EQ(twin.previous_ino, u.previous_ino) << "the volumes do not repeat inode numbers";
  ASSERT_EQ(twin.new_ino, u.new_ino) << "the volumes do not repeat inode numbers";
  ASSERT_EQ(layout(u), "PN--") << "the twin's builds, as before the exchange";
  ASSERT_NE(journal_value(u, "dev"), std::to_string(static_cast<std::int32_t>(
                                         static_cast<std::uint32_t>(lstat_of(u.dest).st_dev))));

  for (const bool older_journal : {false, true}) {
    SCOPED_TRACE(older_journal ? "without birth times" : "with birth times");
    write_file(u.journal, older_journal ? with_values(swapped, {{"destBirth", kAbsent},
                                                                {"stagedBirth", kAbsent}})
                                        : swapped);
    const std::string before = state(u);
    const RunResult r = run_bp({"recover", u.journal});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, moved_volume(u));
    EXPECT_EQ(state(u), before);
    EXPECT_EQ(build_at(u.dest), "previous");
    EXPECT_EQ(build_at(u.staged), "new");
  }
}

// A FUSE mirror keeps no birth times: prepare records none, and once the
// volume is mounted again (under another device number) recover refuses as
// it did before volumes were taken back, changing nothing; the steps refuse
// the changed number too, so abandon is the way out.
TEST(FingerprintOnVolumes, AVolumeWithoutBirthTimesIsNeverTakenBack) {
  Volumes v;
  const std::string source = v.dir + "/mirrored";
  fs::create_directories(source);
  chmod(source.c_str(), 0755);
  MOUNT_OR_SKIP(m, v.mirror(source));
  Update u;
  make_update_at(u, m.path, m.path);
  BirthTime birth{};
  if (birth_time_at(AT_FDCWD, u.dest.c_str(), birth) == 0)
    GTEST_SKIP() << "this FUSE volume has birth times";
  ASSERT_EQ(run_bp(prepare_args(u)).status, 0);
  EXPECT_EQ(journal_value(u, "destBirth"), kAbsent);
  EXPECT_EQ(journal_value(u, "stagedBirth"), kAbsent);
  const std::string dev = journal_value(u, "dev");

  // Unmounted, and mounted again once another mount has taken the number it
  // had (the kernel hands out the lowest free one).
  std::string output;
  ASSERT_EQ(run_tool({"umount", m.path}, &output), 0) << output;
  MOUNT_OR_SKIP(other, v.mirror(source));
  MOUNT_OR_SKIP(again, v.mirror(source, m.path));
  ASSERT_NE(std::to_string(static_cast<int>(lstat_of(u.dest).st_dev)), dev)
      << "the mirror came back under the same device number";
  const std::string before = state(u);
  const RunResult r = run_bp({"recover", u.journal});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, moved_volume(u));
  EXPECT_EQ(state(u), before);
  EXPECT_EQ(run_bp({"abandon", u.journal}).status, 0);
  EXPECT_EQ(build_at(u.dest), "previous");
}

}  // namespace
