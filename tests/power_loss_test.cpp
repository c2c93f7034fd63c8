// Power loss at every point of both update roads and of recovery itself,
// through the model of tests/support/power_model.h.
//
// Each road (prepare, swap, backup, then commit; or prepare, swap, backup,
// rollback, then commit) is run once through the real binary with the
// interposer recording what every call changed.  After each call, every
// disk that a power loss there can leave is built on real directories: the
// journal's directory gets the journal, its temporary file and its lock
// file as the model gives them, the two build directories are renamed into the
// names the model gives (renames keep their inode numbers, which the journal
// records), and each build gets either its original times or a stamp.  Then
// recover runs, and the same is done for every point of that recover run,
// and of the recover runs after those, until no new disk appears.  After
// every recover the five invariants of docs/crash-safety.md are checked,
// and a sixth: no line the program printed before the power loss is
// contradicted by the disk after recover (a step reported done stays done,
// a stamp reported made stays made).
//
// Disks that only differ in the temporary journal's content (never read)
// are explored once; BP_CRASH_EXHAUSTIVE=1 checks every disk that can arise
// at each point of the roads, temporary journals told apart, and takes the
// update on (invariant 5) after each.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/exploration.h"
#include "support/power_model.h"
#include "support/support.h"
#include "support/update.h"

namespace fs = std::filesystem;

namespace {

// The times a build carries before any stamp, and the ones materialised for
// a stamp the model kept; a stamp after recover is any other time.
constexpr time_t kOriginalTime = 1'000'000'000;
constexpr time_t kStampedTime = 1'100'000'000;

std::string inode_text(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return "";
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

void set_times(const std::string& path, time_t t) {
  const struct timeval tv[2] = {{t, 0}, {t, 0}};
  if (utimes(path.c_str(), tv) != 0) throw std::runtime_error("utimes " + path);
}

bool stamped(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && st.st_mtime != kOriginalTime;
}

// ---------------------------------------------------------------------------
// The lab: one update whose two build directories are moved into place for
// every disk.

struct Lab {
  Update u;
  std::vector<std::string> names;  // dest, staged, backup, leftover
  // The journal, its temporary file and its lock file (no state: recover
  // must run the same with or without it).
  std::vector<std::string> journals;
  std::string effects;
  std::string journal_dir;  // inodes of the two directories
  std::string app_dir;
  std::map<std::string, char> build;  // object -> 'P' (previous) or 'N' (new)
};

void build_lab(Lab& lab) {
  make_update(lab.u);
  lab.names = {lab.u.dest, lab.u.staged, lab.u.backup, lab.u.leftover};
  lab.journals = {lab.u.journal, lab.u.journal + ".tmp", lab.u.journal + ".lock"};
  lab.effects = lab.u.dir / "effects";
  lab.journal_dir = inode_text(lab.u.dir.path);
  lab.app_dir = inode_text(lab.u.apps);
  lab.build[inode_text(lab.u.dest)] = 'P';
  lab.build[inode_text(lab.u.staged)] = 'N';
  set_times(lab.u.dest, kOriginalTime);
  set_times(lab.u.staged, kOriginalTime);
}

std::vector<std::string> strays(const Lab& lab) {
  std::set<std::string> known;
  for (const std::string& name : lab.names) known.insert(fs::path(name).filename().string());
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(lab.u.apps)) {
    if (known.count(e.path().filename().string()) == 0)
      found.push_back(e.path().filename().string());
  }
  return found;
}

// What is on disk now, as the model names it.
Disk observe(const Lab& lab) {
  Disk d;
  auto& journal_entries = d.dirs[lab.journal_dir];
  for (const std::string& path : lab.journals) {
    const std::string ino = inode_text(path);
    if (ino.empty()) continue;
    journal_entries[fs::path(path).filename().string()] = ino;
    d.files[ino] = read_file(path);
  }
  auto& app_entries = d.dirs[lab.app_dir];
  for (const std::string& path : lab.names) {
    const std::string ino = inode_text(path);
    if (ino.empty()) continue;
    app_entries[fs::path(path).filename().string()] = ino;
    d.stamps[ino] = stamped(path) ? 1 : 0;
  }
  return d;
}

// Makes the disk `d` real.
void materialise(const Lab& lab, const Disk& d) {
  if (layout(lab.u).find('?') != std::string::npos) {
    throw std::runtime_error("unexpected entry in " + lab.u.apps);
  }
  Layout l;
  const auto& apps = d.dirs.at(lab.app_dir);
  for (const std::string& path : lab.names) {
    auto it = apps.find(fs::path(path).filename().string());
    l += it == apps.end() ? '-' : lab.build.at(it->second);
  }
  place(lab.u, l);
  for (const auto& [name, object] : apps) {
    auto s = d.stamps.find(object);
    set_times(lab.u.apps + "/" + name,
              s != d.stamps.end() && s->second > 0 ? kStampedTime : kOriginalTime);
  }
  for (const std::string& path : lab.journals) {
    std::error_code ec;
    fs::remove(path, ec);
  }
  auto j = d.dirs.find(lab.journal_dir);
  if (j != d.dirs.end()) {
    for (const auto& [name, object] : j->second) {
      const std::string path = lab.u.dir / name;
      write_file(path, d.files.at(object));
      chmod(path.c_str(), 0600);
    }
  }
}

// ---------------------------------------------------------------------------
// What the printed lines claim

// Phases in the order the roads reach them; each claim allows the phases
// reachable from it and no earlier one.
const std::map<std::string, std::set<std::string>> kReachable = {
    {"", {"", "prepared", "backup-finalized", "failed-set-aside", "committed"}},
    {"prepared", {"prepared", "backup-finalized", "failed-set-aside", "committed"}},
    {"swapped", {"backup-finalized", "failed-set-aside", "committed"}},
    {"backup-finalized", {"backup-finalized", "failed-set-aside", "committed"}},
    {"failed-set-aside", {"failed-set-aside", "committed"}},
    {"committed", {"committed"}},
};

struct Claims {
  std::string phase;            // the phase the last printed line reports
  bool backup_stamped = false;  // the previous build was stamped at the backup path
  bool leftover_stamped = false;
  std::string line;  // the last printed line

  std::string key() const {
    return phase + (backup_stamped ? "+b" : "") + (leftover_stamped ? "+l" : "") + "|" + line;
  }
};

// What a printed line tells the updater, on top of what was told before.
Claims after_line(Claims c, const std::string& line) {
  c.line = line;
  auto starts = [&](const char* prefix) { return line.rfind(prefix, 0) == 0; };
  if (starts("prepared: ")) {
    c.phase = "prepared";
  } else if (line == "swapped") {
    c.phase = "swapped";
  } else if (line == "backup-finalized" || starts("recovered: previous bundle moved to ") ||
             line == "recovered: backup already finalized") {
    c.phase = "backup-finalized";
    c.backup_stamped = true;
  } else if (starts("failed-set-aside: ") || starts("recovered: failed candidate set aside at ")) {
    c.phase = "failed-set-aside";
    c.leftover_stamped = true;
  } else if (line == "recovered: rollback already set the failed candidate aside") {
    c.phase = "failed-set-aside";
  } else if (line == "recovered: exchange never happened; previous build is canonical") {
    c.phase = "prepared";
  } else if (line == "committed" || starts("recovered: journal is closed")) {
    c.phase = "committed";
  }
  return c;
}

Claims claims_at(const Recording& rec, std::size_t k, Claims c) {
  for (const Mark& m : rec.marks) {
    if (m.after <= k) c = after_line(c, m.text);
  }
  return c;
}

// ---------------------------------------------------------------------------
// Exploration

struct Road {
  std::string name;
  std::vector<std::string> steps;
  Recording rec;
  std::map<std::string, std::string> journal_at;  // a clean run's journal by phase
};

struct Row {
  std::string what;
  std::size_t points = 0;          // calls that changed something
  std::size_t disks = 0;           // disks enumerated at all points
  std::size_t checked = 0;         // disks materialised and recovered
  std::size_t recover_points = 0;  // calls of the recover runs explored
  std::map<std::string, int> cases;
  std::size_t followed = 0;  // disks after which invariant 5 ran
  std::size_t violations = 0;
};

struct Explorer {
  Lab& lab;
  Road* road = nullptr;
  Row* row = nullptr;
  std::set<std::string> seen{};      // disks with claims already checked
  std::set<std::string> followed{};  // states after recover already followed up
  std::vector<std::string> violations{};
  bool stop_at_first = false;
  bool follow_recovery = true;  // explore the recover runs as well
};

// The disk in a few words, for messages.
std::string describe(const Lab& lab, const Disk& d) {
  std::string l;
  const auto& apps = d.dirs.at(lab.app_dir);
  for (const std::string& path : lab.names) {
    auto it = apps.find(fs::path(path).filename().string());
    l += it == apps.end() ? '-' : lab.build.at(it->second);
  }
  std::string s = "builds " + l;
  for (const auto& [object, b] : lab.build) {
    auto it = d.stamps.find(object);
    s += std::string(", ") + b +
         (it != d.stamps.end() && it->second > 0 ? " stamped" : " unstamped");
  }
  auto j = d.dirs.find(lab.journal_dir);
  std::optional<std::string> journal;
  bool temp = false;
  if (j != d.dirs.end()) {
    auto it = j->second.find("journal");
    if (it != j->second.end()) journal = d.files.at(it->second);
    temp = j->second.count("journal.tmp") != 0;
  }
  if (!journal) {
    s += ", no journal";
  } else {
    s += ", journal phase " + journal_text_value(*journal, "phase").value_or("<none>") +
         " pending " + journal_text_value(*journal, "pending").value_or("<none>");
    if (journal_text_value(*journal, "schema") == std::nullopt) {
      s += " (no schema: " + std::to_string(journal->size()) + " bytes)";
    }
  }
  return s + (temp ? ", temporary journal" : "");
}

// Everything recover can read from a disk: where the builds lie, their
// stamps, the journal, and whether a temporary journal is there.  Its
// content is never read, so it is left out unless `with_temp` asks for it.
std::string fingerprint(const Lab& lab, const Disk& d, bool with_temp) {
  std::string s = describe(lab, d) + "\n";
  auto j = d.dirs.find(lab.journal_dir);
  if (j != d.dirs.end()) {
    for (const auto& [name, object] : j->second) {
      // (The time prepare ran is left out: both roads' disks are alike,
      // whichever second each prepare ran in.)
      if (name == "journal" || with_temp) s += name + "=" + without_time(d.files.at(object)) + "\n";
    }
  }
  return s;
}

// Invariant 5: the update goes on from the phase recover recorded.
void expect_going_on(Explorer& x, const std::string& phase, const std::string& where) {
  for (const std::string& problem : go_on(x.lab.u, phase))
    x.violations.push_back(where + ", " + problem);
}

// Makes the disk real, runs recover twice and checks the invariants.
// Returns the recording of the first recover run when it changed anything.
std::optional<Recording> check(Explorer& x, const Disk& d, const Claims& claims,
                               const std::string& where) {
  Lab& lab = x.lab;
  const Road& road = *x.road;
  const std::string& j = lab.u.journal;
  auto violation = [&](const std::string& what) { x.violations.push_back(where + ": " + what); };

  materialise(lab, d);
  const Disk start = observe(lab);
  const std::string before = layout(lab.u);
  const std::optional<std::string> journal =
      exists(j) ? std::optional<std::string>(read_file(j)) : std::nullopt;
  const std::string expected = expected_case(journal, before);

  std::error_code ec;
  fs::remove(lab.effects, ec);
  const RunResult r = run_explored_faulted({"recover", j}, {"BP_FAULT_EFFECTS=" + lab.effects});
  const std::string log = exists(lab.effects) ? read_file(lab.effects) : "";

  if (expected == "no journal") {
    // prepare's journal never reached the disk: there is no update to
    // recover, and nothing may have said there was.
    ++x.row->cases["no journal"];
    if (r.status != 1 ||
        r.err != "bundle-pivot: cannot read journal " + j + ": No such file or directory\n") {
      violation("recover without a journal: status " + std::to_string(r.status) + ", " + r.err);
    }
    if (layout(lab.u) != "PN--") violation("builds " + layout(lab.u) + " without a journal");
    if (!claims.phase.empty())
      violation("\"" + claims.line + "\" was printed, but no journal is left");
    return std::nullopt;
  }

  const RecoverCase c = recover_case(lab.u, expected);
  ++x.row->cases[c.name];
  if (r.status != 0 || r.out != c.line + "\n") {
    violation("recover ended with status " + std::to_string(r.status) + ", printed \"" + r.out +
              "\", " + r.err + "; the decision table gives " + c.name);
    return std::nullopt;
  }
  // Invariants 1 to 3.
  const std::string after = layout(lab.u);
  const std::string want = c.name == "closed" ? before : c.layout;
  if (after != want || !strays(lab).empty()) {
    violation("builds " + after + " after recover " + c.name + ", expected " + want);
  }
  const std::string journal_after = read_file(j);
  const std::string& want_journal = c.name == "closed" ? *journal : road.journal_at.at(c.phase);
  if (journal_after != want_journal)
    violation("recover " + c.name + " left another journal:\n" + journal_after);
  // Invariant 6: nothing printed before the loss is contradicted.
  const std::set<std::string>& allowed = kReachable.at(claims.phase);
  if (allowed.count(c.phase) == 0) {
    violation("\"" + claims.line + "\" was printed, but recover found " + c.phase);
  }
  const bool previous_at_backup = after[2] == 'P';
  const bool new_at_leftover = after[3] == 'N';
  if (c.phase == "backup-finalized" && !stamped(lab.u.backup)) {
    violation("recover recorded backup-finalized, but the backup has no stamp");
  }
  if (claims.backup_stamped && previous_at_backup && !stamped(lab.u.backup)) {
    violation("\"" + claims.line + "\" followed a stamped backup, but the backup lost its stamp");
  }
  if (claims.leftover_stamped && new_at_leftover && !stamped(lab.u.leftover)) {
    violation("\"" + claims.line +
              "\" followed a stamped leftover, but the leftover lost its stamp");
  }

  std::optional<Recording> recording;
  if (!log.empty()) recording = parse_effects(start, log + "#" + c.line + "\n");

  // Invariant 4: a second recover moves nothing and writes the same journal.
  const RunResult again = run_explored({"recover", j});
  if (again.out != recover_case(lab.u, c.again).line + "\n" || read_file(j) != journal_after ||
      layout(lab.u) != after) {
    violation("second recover: \"" + again.out + "\" " + again.err);
  }
  // Invariant 5, once per state recover leaves (it depends on nothing else).
  std::string state =
      c.name + after + (stamped(lab.u.backup) ? "b" : "") + without_time(journal_after);
  if (exhaustive() || x.followed.insert(state).second) {
    ++x.row->followed;
    expect_going_on(x, c.phase, where);
  }
  return recording;
}

struct Pending {
  Recording rec;
  Claims base;
  std::string where;
};

// Explores every point of `first` and then, breadth first, every point of
// each recover run that a checked disk led to.
void explore(Explorer& x, const Recording& first, const std::string& where) {
  std::deque<Pending> queue;
  queue.push_back({first, Claims{}, where});
  bool first_recording = true;
  while (!queue.empty()) {
    const Pending p = std::move(queue.front());
    queue.pop_front();
    const std::size_t n = p.rec.ops.size();
    if (first_recording) {
      x.row->points = n;
    } else {
      x.row->recover_points += n;
    }
    for (std::size_t k = 0; k <= n; ++k) {
      const Claims claims = claims_at(p.rec, k, p.base);
      std::set<std::string> seen_at_point;
      for (const Disk& d : disks_after(p.rec, k)) {
        ++x.row->disks;
        const bool new_state = x.seen.insert(fingerprint(x.lab, d, false) + claims.key()).second;
        // A disk is checked once; in the exhaustive run, at every point of
        // the road where it can arise, temporary journals told apart.
        bool check_it = new_state;
        if (exhaustive() && first_recording) {
          check_it = seen_at_point.insert(fingerprint(x.lab, d, true) + claims.key()).second;
        }
        if (!check_it) continue;
        ++x.row->checked;
        const std::string at =
            p.where + ", power lost after call " + std::to_string(k) + " of " + std::to_string(n) +
            (k > 0 ? " (" + p.rec.ops[k - 1].text + ")" : "") + ", disk: " + describe(x.lab, d);
        std::optional<Recording> recovery = check(x, d, claims, at);
        if (x.stop_at_first && !x.violations.empty()) return;
        if (x.follow_recovery && new_state && recovery && !recovery->ops.empty()) {
          queue.push_back({std::move(*recovery), claims, at + "; then during recover"});
        }
      }
    }
    first_recording = false;
  }
}

// Runs a road once from the start of an update (the builds under dest and
// staged, no journal), recording every call and, after each step's last
// call, the line it printed.
void record_road(Lab& lab, Road& road, const Env& extra) {
  Disk start;
  start.dirs[lab.journal_dir];
  for (const auto& [object, b] : lab.build) {
    start.dirs[lab.app_dir][fs::path(b == 'P' ? lab.u.dest : lab.u.staged).filename().string()] =
        object;
    start.stamps[object] = 0;
  }
  materialise(lab, start);
  std::error_code ec;
  fs::remove(lab.effects, ec);
  Env env = extra;
  env.push_back("BP_FAULT_EFFECTS=" + lab.effects);
  for (const std::string& step : road.steps) {
    std::vector<std::string> args = {step, lab.u.journal};
    if (step == "prepare") {
      args.insert(args.end(),
                  {"--dest", lab.u.dest, "--staged", lab.u.staged, "--backup", lab.u.backup});
    }
    const RunResult r = run_explored_faulted(args, env);
    ASSERT_EQ(r.status, 0) << road.name << ", " << step << ": " << r.err;
    write_file(lab.effects,
               read_file(lab.effects) + "#" + r.out.substr(0, r.out.find('\n')) + "\n");
    const std::string journal = read_file(lab.u.journal);
    road.journal_at[journal_text_value(journal, "phase").value_or("")] = journal;
  }
  road.rec = parse_effects(start, read_file(lab.effects));
}

std::vector<Road> roads() {
  return {
      {"commit road", {"prepare", "swap", "backup", "commit"}, {}, {}},
      {"rollback road", {"prepare", "swap", "backup", "rollback", "commit"}, {}, {}},
  };
}

// ---------------------------------------------------------------------------
// Summary table

std::vector<Row>& rows() {
  static std::vector<Row> all;
  return all;
}

const bool g_summary = print_after_tests([] {
  if (rows().empty()) return;
  std::printf("\nPower-loss exploration%s\n", exhaustive() ? " (exhaustive)" : "");
  std::printf("%-46s %6s %7s %7s %8s  %-44s %3s %s\n", "road", "calls", "disks", "checked",
              "recover", "cases", "5", "violations");
  for (const Row& r : rows()) {
    std::printf("%-46s %6zu %7zu %7zu %8zu  %-44s %3zu %zu\n", r.what.c_str(), r.points, r.disks,
                r.checked, r.recover_points, counts(r.cases).c_str(), r.followed, r.violations);
  }
  std::printf(
      "calls: disk-changing calls of the road; disks: disks a power loss can leave, summed over\n"
      "every point of the road and of the recover runs explored after them; checked: distinct\n"
      "disks (with what had been printed) materialised and recovered; recover: calls of those\n"
      "recover runs, each a further point of power loss; cases: what the first recover did;\n"
      "5: disks after which the update was taken on (invariant 5); violations: of the\n"
      "invariants (with a sync dropped, the exploration stops at the first one).\n");
  std::fflush(stdout);
});

void report(const Explorer& x, std::size_t at_most) {
  for (std::size_t i = 0; i < x.violations.size() && i < at_most; ++i) {
    ADD_FAILURE() << x.violations[i];
  }
  if (x.violations.size() > at_most) {
    ADD_FAILURE() << x.violations.size() - at_most << " more violations";
  }
}

// ---------------------------------------------------------------------------
// The tests

TEST(PowerLoss, AtEveryPointOfBothRoadsAndOfRecoveryNothingIsLostOrContradicted) {
  Lab lab;
  build_lab(lab);
  Explorer x{.lab = lab};
  for (Road road : roads()) {
    record_road(lab, road, {});
    ASSERT_FALSE(HasFatalFailure());
    Row row;
    row.what = road.name;
    x.road = &road;
    x.row = &row;
    const std::size_t before = x.violations.size();
    explore(x, road.rec, road.name);
    row.violations = x.violations.size() - before;
    rows().push_back(row);
  }
  EXPECT_TRUE(x.violations.empty());
  report(x, 20);
}

// The model finds what a missing sync breaks: each sync below is dropped by
// the interposer (it returns success without syncing, as a drive that lost
// its cache would), and the exploration must report violations.
TEST(PowerLoss, TheModelFindsWhatEachDroppedSyncBreaks) {
  Lab lab;
  build_lab(lab);
  const struct {
    const char* what;
    const char* short_name;
    std::string path;
    const char* expected;  // what the first violation found says
  } drops[] = {
      {"the app directory's sync after each move", "app directory sync", lab.u.apps,
       "was printed, but recover found"},
      {"the journal directory's sync after each journal rename", "journal directory sync",
       lab.u.dir.path, "was printed, but no journal is left"},
      {"the temporary journal's sync before its rename", "journal file sync",
       lab.u.journal + ".tmp", "recover ended with status 1"},
  };
  for (const auto& drop : drops) {
    // The road's own points show what the dropped sync breaks; the recover
    // runs after them sync as usual.
    // The first violation is all this test needs; past it, with a sync
    // gone, the disks multiply beyond any useful run time, exhaustive or not.
    Explorer x{.lab = lab, .stop_at_first = true, .follow_recovery = false};
    Road road = roads()[1];
    record_road(lab, road, {"BP_FAULT_DROP_SYNC=" + drop.path});
    ASSERT_FALSE(HasFatalFailure());
    Row row;
    row.what = std::string("rollback road, dropped: ") + drop.short_name;
    x.road = &road;
    x.row = &row;
    explore(x, road.rec, road.name);
    row.violations = x.violations.size();
    rows().push_back(row);
    ASSERT_FALSE(x.violations.empty()) << "no violation found with " << drop.what << " dropped";
    EXPECT_NE(x.violations[0].find(drop.expected), std::string::npos) << x.violations[0];
    std::printf("with %s dropped: %zu violation(s) found after %zu disks, the first:\n  %s\n",
                drop.what, x.violations.size(), row.checked, x.violations[0].c_str());
  }
}

}  // namespace
