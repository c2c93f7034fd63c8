// Updates on real file systems made for the test: ext4, xfs, btrfs and tmpfs
// (each through the update, recovery and kill tests), a FUSE volume that
// offers no atomic exchange, bundles split over two volumes, a full volume
// and a read-only one.  Everything needs root; without it the tests skip.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/filesystems.h"
#include "support/support.h"
#include "support/update.h"

namespace fs = std::filesystem;

namespace {

#define MOUNT_OR_SKIP(var, expr) \
  const Mounted var = (expr);    \
  if (!var.ok()) GTEST_SKIP() << var.skip_reason;

// An update laid out under `root` (on a volume) instead of the usual
// scratch directory.
std::unique_ptr<Update> update_in(const std::string& root) {
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old != nullptr ? old : "";
  setenv("TMPDIR", root.c_str(), 1);
  auto u = std::make_unique<Update>();
  if (old != nullptr) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  make_update(*u);
  return u;
}

RunResult prepare(const Update& u) {
  return run_bp(
      {"prepare", u.journal, "--dest", u.dest, "--staged", u.staged, "--backup", u.backup});
}

// Everything a failed step must leave alone: the journal byte for byte, no
// temporary journal, and each entry of the app directory by name, inode
// number and build.
std::string snapshot(const Update& u) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(u.apps))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  std::string s =
      "journal:\n" + read_file(u.journal) + (exists(u.journal + ".tmp") ? "temp\n" : "");
  for (const std::string& n : names) {
    const std::string p = u.apps + "/" + n;
    s += n + " " + std::to_string(lstat_of(p).st_ino) + " " + build_at(p) + "\n";
  }
  return s;
}

void expect_failure(const RunResult& r, const std::string& message, const std::string& what) {
  EXPECT_EQ(r.status, 1) << what;
  EXPECT_EQ(r.out, "") << what;
  EXPECT_EQ(r.err, "bundle-pivot: " + message + "\n") << what;
}

// ---------------------------------------------------------------------------
// The update tests on each file system

class OnEachFileSystem : public testing::TestWithParam<const char*> {};

// What the kernel offers on this file system, as seen by the calls the
// program makes: the exchange of two directories and the rename that never
// replaces.
TEST_P(OnEachFileSystem, OffersTheExchangeAndTheNoReplaceRename) {
  Volumes v;
  MOUNT_OR_SKIP(m, v.make(GetParam()));
  const std::string a = m.path + "/a", b = m.path + "/b", c = m.path + "/c";
  ASSERT_EQ(mkdir(a.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(b.c_str(), 0755), 0);
  const ino_t a_ino = lstat_of(a).st_ino;
  const ino_t b_ino = lstat_of(b).st_ino;
  EXPECT_EQ(exchange_entries(a.c_str(), b.c_str()), 0)
      << GetParam() << ": " << std::strerror(errno);
  EXPECT_EQ(lstat_of(a).st_ino, b_ino);
  EXPECT_EQ(lstat_of(b).st_ino, a_ino);
  EXPECT_EQ(rename_without_replacing(a.c_str(), b.c_str()), -1);
  EXPECT_EQ(errno, EEXIST) << GetParam() << ": " << std::strerror(errno);
  EXPECT_EQ(rename_without_replacing(a.c_str(), c.c_str()), 0)
      << GetParam() << ": " << std::strerror(errno);
  EXPECT_EQ(lstat_of(c).st_ino, b_ino);
}

// Both roads, every refusal and injected failure of the steps, recovery's
// decision table, a kill before every disk change of both roads followed
// by recovery, and where the Info dictionary is read from in each bundle
// layout, each on this file system: the test programs that check them run
// with their scratch directories on the volume.
TEST_P(OnEachFileSystem, TheUpdateRecoveryAndKillTestsPassOnIt) {
  Volumes v;
  MOUNT_OR_SKIP(m, v.make(GetParam()));
  const struct {
    const char* program;
    const char* filter;
  } suites[] = {
      {"update_steps_test", "*"},
      {"recover_test", "*"},
      {"crash_test", "Crash.KillBeforeEveryDiskChangeThenRecover"},
      {"info_plist_file_test", "InfoDictionaryLayouts.*"},
  };
  for (const auto& s : suites) {
    std::string output;
    const int status = run_tool({std::string(BP_TEST_DIR) + "/" + s.program,
                                 std::string("--gtest_filter=") + s.filter, "--gtest_brief=1"},
                                &output, {"TMPDIR=" + m.path});
    EXPECT_EQ(status, 0) << s.program << " on " << GetParam() << ":\n" << output;
    // The programs remove their scratch directories, also on this volume.
    for (const auto& e : fs::directory_iterator(m.path)) {
      EXPECT_TRUE(is_housekeeping_entry(e.path().filename().string()))
          << s.program << " left " << e.path();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(FileSystems, OnEachFileSystem, testing::ValuesIn(volume_types()),
                         [](const testing::TestParamInfo<const char*>& p) { return p.param; });

// ---------------------------------------------------------------------------
// A volume without the atomic exchange

// A FUSE file system whose server does not implement the exchange (bindfs),
// where the kernel refuses the flag with EINVAL, or a FAT32 volume on macOS
// (ENOTSUP).  Swap fails before anything moves and says why, and recovery
// finds the exchange never happened.
TEST(FileSystems, WithoutAtomicExchangeSwapFailsCleanlyAndRecoveryReturnsToPrepared) {
  Volumes v;
  MOUNT_OR_SKIP(m, v.make_without_exchange());
  std::unique_ptr<Update> u = update_in(m.path);
  ASSERT_EQ(prepare(*u).status, 0);
  const std::string before = snapshot(*u);

  const RunResult r = run_bp({"swap", u->journal});
  expect_failure(r,
                 "atomic exchange failed (" + errno_text(no_exchange_errno()) +
                     "); the previous build is untouched; "
                     "this volume offers no atomic exchange",
                 "swap without an atomic exchange");
  EXPECT_EQ(build_at(u->dest), "previous");
  EXPECT_EQ(build_at(u->staged), "new");
  EXPECT_EQ(journal_value(*u, "pending"), "swap");

  const RunResult rec = run_bp({"recover", u->journal});
  EXPECT_EQ(rec.status, 0) << rec.err;
  EXPECT_EQ(rec.out, "recovered: exchange never happened; previous build is canonical\n");
  EXPECT_EQ(snapshot(*u), before);
}

// The same explanation wherever the system says the exchange is not
// supported, and only then.
TEST(FileSystems, OnlyAnUnsupportedExchangeIsExplained) {
  const struct {
    int number;
    bool explained;
  } errors[] = {
      {EINVAL, true},  {ENOSYS, true}, {EOPNOTSUPP, true},
      {ENOTSUP, true}, {EIO, false},   {EXDEV, false},
  };
  for (const auto& e : errors) {
    const std::string text = std::strerror(e.number);
    for (const std::string step : {"swap", "rollback"}) {
      Update u;
      prepare_update(u);
      if (step == "rollback") run_steps(u, {"swap", "backup"});
      const RunResult r =
          run_bp_faulted({step, u.journal}, {"BP_FAULT_CLASSES=exchange", "BP_FAULT_AT=1",
                                             "BP_FAULT_ACTION=" + std::to_string(e.number)});
      std::string message =
          step == "swap"
              ? "atomic exchange failed (" + text + "); the previous build is untouched"
              : "rollback exchange failed (" + text + "); the new bundle stays canonical";
      if (e.explained) message += "; this volume offers no atomic exchange";
      expect_failure(r, message, step + " failing with " + text);
    }
  }
}

// ---------------------------------------------------------------------------
// Two volumes

// A bundle path that is the mount point of another file system is another
// volume: prepare refuses it, and a mount that appears later makes the step
// fail and recovery refuse, with nothing moved.
TEST(FileSystems, ABundlePathOnAnotherVolumeIsRefused) {
  {
    // The staged build on a file system of its own.
    Volumes v;
    Update u;
    make_update(u);
    fs::rename(u.staged, u.dir / "staged-source");
    MOUNT_OR_SKIP(m, v.make(image_volume_type(), u.staged));
    fs::copy(u.dir / "staged-source", u.staged, fs::copy_options::recursive);
    expect_failure(prepare(u), "refusing exchange across volumes: " + u.dest + " and " + u.staged,
                   "staged on another volume");
    EXPECT_FALSE(exists(u.journal));
  }
  {
    // A volume mounted at the backup path before prepare.
    Volumes v;
    Update u;
    make_update(u);
    fs::create_directory(u.backup);
    MOUNT_OR_SKIP(m, v.make(small_volume_type(), u.backup));
    expect_failure(prepare(u), "backup path " + u.backup + " already exists",
                   "backup path mounted");
    EXPECT_FALSE(exists(u.journal));
  }
  {
    // ... and after the swap: backup refuses the mount point before it
    // starts, and recovery will not take the other volume for the backup.
    Volumes v;
    Update u;
    prepare_update(u);
    run_steps(u, {"swap"});
    fs::create_directory(u.backup);
    MOUNT_OR_SKIP(m, v.make(small_volume_type(), u.backup));
    const std::string swapped = snapshot(u);
    expect_failure(run_bp({"backup", u.journal}), "backup path " + u.backup + " already exists",
                   "backup onto a mount point");
    EXPECT_EQ(snapshot(u), swapped);
    expect_failure(run_bp({"recover", u.journal}),
                   "refusing recovery: backup path " + u.backup + " moved to another volume",
                   "recover with the backup path mounted");
    EXPECT_EQ(snapshot(u), swapped);
    EXPECT_EQ(build_at(u.dest), "new");
    EXPECT_EQ(build_at(u.staged), "previous");
  }
  {
    // A volume mounted at the leftover path before a rollback: refused
    // before the exchange back, the new build stays installed.
    Volumes v;
    Update u;
    prepare_update(u);
    run_steps(u, {"swap", "backup"});
    fs::create_directory(u.leftover);
    MOUNT_OR_SKIP(m, v.make(small_volume_type(), u.leftover));
    const std::string finalized = snapshot(u);
    expect_failure(run_bp({"rollback", u.journal}),
                   "leftover path " + u.leftover + " already exists",
                   "rollback with the leftover mounted");
    EXPECT_EQ(snapshot(u), finalized);
    EXPECT_EQ(build_at(u.dest), "new");
    EXPECT_EQ(build_at(u.backup), "previous");
  }
}

// ---------------------------------------------------------------------------
// A volume that comes back with another device number

// The device number as prepare records it.
std::string recorded_dev(const std::string& path) {
  const auto low = static_cast<std::uint32_t>(lstat_of(path).st_dev);
  return std::to_string(static_cast<long long>(static_cast<std::int32_t>(low)));
}

// An update on a volume of an image, stopped after `steps`, whose volume is
// then unmounted and mounted again on another device (loop device, disk
// node): the device number changes, as after a restart or a disk attached
// again.
std::unique_ptr<Update> update_on_returned_volume(Volumes& v, const Mounted& m,
                                                  const std::vector<std::string>& steps) {
  std::unique_ptr<Update> u = update_in(m.path);
  EXPECT_EQ(prepare(*u).status, 0);
  run_steps(*u, steps);
  const std::string before = recorded_dev(u->dest);
  EXPECT_EQ(journal_value(*u, "dev"), before);
  EXPECT_EQ(v.remount_on_another_device(m.path), "");
  EXPECT_NE(recorded_dev(u->dest), before);
  return u;
}

void expect_status_sends_to_recover(const Update& u, const std::string& what) {
  const RunResult r = run_bp({"status", u.journal});
  EXPECT_EQ(r.status, 0) << what << ": " << r.err;
  EXPECT_NE(r.out.find(" dest=other "), std::string::npos) << what << ": " << r.out;
  EXPECT_NE(r.out.find(" next=recover"), std::string::npos) << what << ": " << r.out;
}

// The steps keep refusing the changed number and status sends the updater to
// recover, which takes the volume back (every name on one device, both builds
// there by their recorded identities, with the recorded identifier), records
// the new number with the phase, and the road goes on to its end.
TEST(FileSystems, RecoveryTakesBackAVolumeThatReturnsWithAnotherDeviceNumber) {
  const struct {
    std::vector<std::string> before;
    std::string next_step;
    std::string refusal;
    std::string recovered;
    const char* phase;
    std::vector<std::string> after;
    const char* at_dest;  // at the end
    const char* at_staged;
    const char* at_backup;
    const char* at_leftover;
  } cases[] = {
      {{},
       "swap",
       "refusing exchange: volume changed since prepare",
       "recovered: exchange never happened; previous build is canonical",
       "prepared",
       {"swap", "backup", "commit"},
       "new",
       "",
       "previous",
       ""},
      {{"swap"},
       "backup",
       "refusing backup: volume changed since prepare",
       "recovered: previous bundle moved to {backup}",
       "backup-finalized",
       {"rollback", "abandon"},
       "previous",
       "",
       "",
       "new"},
  };
  for (const auto& c : cases) {
    const std::string what = "stopped before " + c.next_step;
    Volumes v;
    MOUNT_OR_SKIP(m, v.make(image_volume_type()));
    std::unique_ptr<Update> u = update_on_returned_volume(v, m, c.before);
    ASSERT_FALSE(HasFailure()) << what;
    const std::string before = snapshot(*u);

    expect_failure(run_bp({c.next_step, u->journal}), c.refusal, what);
    EXPECT_EQ(snapshot(*u), before) << what;
    expect_status_sends_to_recover(*u, what);

    const RunResult r = run_bp({"recover", u->journal});
    EXPECT_EQ(r.status, 0) << what << ": " << r.err;
    std::string line = c.recovered;
    if (const auto at = line.find("{backup}"); at != std::string::npos)
      line.replace(at, 8, u->backup);
    EXPECT_EQ(r.out, line + "\n") << what;
    EXPECT_EQ(journal_value(*u, "dev"), recorded_dev(u->dest)) << what;
    EXPECT_EQ(journal_value(*u, "phase"), c.phase) << what;
    EXPECT_EQ(journal_value(*u, "pending"), "") << what;

    run_steps(*u, c.after);
    EXPECT_EQ(build_at(u->dest), c.at_dest) << what;
    EXPECT_EQ(build_at(u->staged), c.at_staged) << what;
    EXPECT_EQ(build_at(u->backup), c.at_backup) << what;
    EXPECT_EQ(build_at(u->leftover), c.at_leftover) << what;
  }
}

// Where more than the number changed, recovery refuses as it did before it
// took volumes back: a build missing from the names of the road, or a name
// that is another volume.  Nothing is written, and status, which asks
// recover what it would do, says that a person must look.
TEST(FileSystems, RecoveryRefusesAReturnedVolumeWhereMoreThanTheNumberChanged) {
  const struct {
    const char* what;
    void (*change)(Volumes& v, Update& u);
  } cases[] = {
      {"the previous build moved away",
       [](Volumes&, Update& u) { fs::rename(u.staged, u.dir / "elsewhere"); }},
      {"another volume at the leftover name",
       [](Volumes& v, Update& u) {
         fs::create_directory(u.leftover);
         const Mounted t = v.make(small_volume_type(), u.leftover);
         ASSERT_TRUE(t.ok()) << t.skip_reason;
       }},
  };
  for (const auto& c : cases) {
    Volumes v;
    MOUNT_OR_SKIP(m, v.make(image_volume_type()));
    std::unique_ptr<Update> u = update_on_returned_volume(v, m, {"swap"});
    ASSERT_FALSE(HasFailure()) << c.what;
    c.change(v, *u);
    ASSERT_FALSE(HasFailure()) << c.what;
    const std::string before = snapshot(*u);

    expect_failure(run_bp({"recover", u->journal}),
                   "refusing recovery: dest " + u->dest + " moved to another volume", c.what);
    EXPECT_EQ(snapshot(*u), before) << c.what;
    const RunResult r = run_bp({"status", u->journal});
    EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
    EXPECT_NE(r.out.find(" next=alert "), std::string::npos) << c.what << ": " << r.out;
  }
}

// ---------------------------------------------------------------------------
// A full volume, a read-only one

// Where the space runs out decides which call fails first.
std::vector<std::string> no_space_messages(const std::string& journal) {
  return {"cannot write journal " + journal + ".tmp: No space left on device",
          "journal write failed: No space left on device",
          "journal fsync failed: No space left on device"};
}

class FullVolume : public testing::TestWithParam<const char*> {};

// Nothing is left to write the next journal: the step fails at its first
// journal write, before anything moves, and the old journal stays whole.
// Once there is space again the step succeeds.
TEST_P(FullVolume, TheJournalWriteFailsAndTheOldJournalStays) {
  Volumes v;
  MOUNT_OR_SKIP(m, v.make(GetParam()));
  std::unique_ptr<Update> u = update_in(m.path);
  ASSERT_EQ(prepare(*u).status, 0);
  const std::string before = snapshot(*u);
  ASSERT_GT(fill_volume(m.path), 0);

  const RunResult r = run_bp({"swap", u->journal});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  bool known = false;
  for (const std::string& message : no_space_messages(u->journal)) {
    known = known || r.err == "bundle-pivot: " + message + "\n";
  }
  EXPECT_TRUE(known) << GetParam() << ": " << r.err;
  RecordProperty("message", r.err);
  EXPECT_EQ(snapshot(*u), before) << GetParam();

  fs::remove(m.path + "/fill");
  EXPECT_EQ(run_bp({"swap", u->journal}).out, "swapped\n") << GetParam();
}

INSTANTIATE_TEST_SUITE_P(FileSystems, FullVolume, testing::ValuesIn(volume_types()),
                         [](const testing::TestParamInfo<const char*>& p) { return p.param; });

// The journal's directory on a volume remounted read-only: the temporary
// journal cannot be created, and nothing else happens.
TEST(FileSystems, OnAReadOnlyJournalVolumeNothingChanges) {
  Volumes v;
  MOUNT_OR_SKIP(m, v.make(image_volume_type()));
  Update u;
  make_update(u);
  u.journal = m.path + "/journal";
  ASSERT_EQ(prepare(u).status, 0);
  ASSERT_EQ(v.remount_read_only(m.path), "");
  const std::string before = snapshot(u);

  // status foresees it: no step can write the journal there.
  const RunResult status = run_bp({"status", u.journal});
  EXPECT_NE(status.out.find(" next=alert "), std::string::npos) << status.out << status.err;
  expect_failure(run_bp({"swap", u.journal}),
                 "cannot write journal " + u.journal + ".tmp: Read-only file system", "swap");
  EXPECT_EQ(snapshot(u), before);
  expect_failure(run_bp({"recover", u.journal}),
                 "cannot write journal " + u.journal + ".tmp: Read-only file system", "recover");
  EXPECT_EQ(snapshot(u), before);
}

}  // namespace

// ---------------------------------------------------------------------------
// Case-insensitive volumes

// On a volume that ignores letter case, an entry whose name differs from the
// backup or leftover name only in case occupies that name: the existence
// test finds it, and a move there would fail or land on it.  Each step that
// needs the name free refuses as for the name itself, and nothing moves.
TEST(FileSystems, OnACaseInsensitiveVolumeACaseVariantOccupiesTheName) {
  const struct {
    const char* what;
    std::vector<std::string> before;  // steps run first; none: not even prepare
    std::string Update::*name;
    const char* step;
    const char* refusal;  // the name's role in the message
  } cases[] = {
      {"prepare, backup name", {}, &Update::backup, "prepare", "backup"},
      {"prepare, leftover name", {}, &Update::leftover, "prepare", "leftover"},
      {"backup", {"swap"}, &Update::backup, "backup", "backup"},
      {"rollback", {"swap", "backup"}, &Update::leftover, "rollback", "leftover"},
  };
  for (const char* type : {"apfs", "hfsplus"}) {
    for (const auto& c : cases) {
      const std::string what = std::string(type) + ": " + c.what;
      Volumes v;
      MOUNT_OR_SKIP(m, v.make(type));
      std::unique_ptr<Update> u = update_in(m.path);
      if (std::string(c.step) != "prepare") {
        ASSERT_EQ(prepare(*u).status, 0) << what;
        run_steps(*u, c.before);
      }
      const std::string& name = (*u).*c.name;
      const std::size_t slash = name.rfind('/');
      std::string variant = name;
      std::transform(variant.begin() + static_cast<std::ptrdiff_t>(slash) + 1, variant.end(),
                     variant.begin() + static_cast<std::ptrdiff_t>(slash) + 1,
                     [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
      ASSERT_EQ(mkdir(variant.c_str(), 0755), 0) << what << ": " << std::strerror(errno);
      const std::string before = snapshot(*u);

      const RunResult r =
          std::string(c.step) == "prepare" ? prepare(*u) : run_bp({c.step, u->journal});
      expect_failure(r, std::string(c.refusal) + " path " + name + " already exists", what);
      EXPECT_EQ(snapshot(*u), before) << what;
    }
  }
}
