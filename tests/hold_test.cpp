// The step hold through the real binary: the pending marker is on disk
// before the hold, a second process holds and releases each step with a
// hold file, and the variants of the hold directory and the hold file.  The
// five-minute limit is reached at once by making the pauses instant.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/support.h"
#include "support/update.h"

namespace fs = std::filesystem;

extern char** environ;

namespace {

using Steps = std::vector<std::string>;

std::string notice(const std::string& hold_path) {
  return "bundle-pivot: hold file " + hold_path + " persisted 5 minutes; proceeding\n";
}

struct Held {
  const char* marker;  // the hold file and the pending marker
  const char* phase;   // recorded while held
  const char* at_dest;
  const char* at_staged;
  const char* at_backup;
};

TEST(StepHold, ASecondProcessHoldsEachStepUntilItRemovesTheHoldFile) {
  struct Case {
    const char* step;
    Steps before;
    const char* status_line;  // "" for the leftover line
    std::function<void(const std::string&)> make_hold_file;
    std::string hold_suffix;  // appended to the hold directory in the variable
    std::vector<Held> holds;
  };
  const auto file = [](const std::string& p) { write_file(p, ""); };
  const auto dir = [](const std::string& p) { fs::create_directory(p); };
  const Case cases[] = {
      {"swap", {}, "swapped\n", file, "", {{"swap", "prepared", "previous", "new", ""}}},
      {"backup",
       {"swap"},
       "backup-finalized\n",
       dir,
       "/",
       {{"backup", "swapped", "new", "previous", ""}}},
      {"rollback",
       {"swap", "backup"},
       "",
       file,
       "",
       {{"rollback", "backup-finalized", "new", "", "previous"},
        {"set-aside", "rolled-back", "previous", "", "new"}}},
  };
  for (const Case& c : cases) {
    Update u;
    prepare_update(u);
    run_steps(u, c.before);
    for (const Held& h : c.holds) c.make_hold_file(u.hold + "/" + h.marker);
    Started run = start_bp({c.step, u.journal}, {"OV_BUNDLE_PIVOT_HOLD=" + u.hold + c.hold_suffix});

    for (const Held& h : c.holds) {
      ASSERT_TRUE(wait_for_journal(u, h.phase, h.marker)) << c.step << " at " << h.marker;
      // Held: give the process time for a few more tests of the hold file,
      // then the step's move must still not have been made.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      EXPECT_TRUE(still_running(run.pid)) << h.marker;
      EXPECT_EQ(journal_value(u, "phase"), h.phase) << h.marker;
      EXPECT_EQ(journal_value(u, "pending"), h.marker) << h.marker;
      EXPECT_EQ(build_at(u.dest), h.at_dest) << h.marker;
      EXPECT_EQ(build_at(u.staged), h.at_staged) << h.marker;
      EXPECT_EQ(build_at(u.backup), h.at_backup) << h.marker;
      EXPECT_FALSE(exists(u.leftover)) << h.marker;
      fs::remove(u.hold + "/" + h.marker);
    }
    RunResult r = finish_bp(run);
    EXPECT_EQ(r.status, 0) << c.step << ": " << r.err;
    // No notice: the release, not the five-minute limit, ended the hold.
    EXPECT_EQ(r.err, "") << c.step;
    EXPECT_EQ(r.out,
              *c.status_line != '\0' ? c.status_line : "failed-set-aside: " + u.leftover + "\n");
    EXPECT_EQ(journal_value(u, "pending"), "") << c.step;
  }
}

TEST(StepHold, WhatHoldsAndWhatDoesNot) {
  // Pauses are instant, so a hold that is never released reaches its limit
  // at once: the notice tells that the step was held, and with which path.
  struct Case {
    const char* name;
    std::function<std::string(const Update&)> variable;  // "<unset>" to remove it
    std::function<void(const Update&)> setup;
    std::function<std::string(const Update&)> err;
  };
  const auto hold_dir = [](const Update& u) { return u.hold; };
  const auto none = [](const Update&) { return std::string(); };
  const Case cases[] = {
      {"a hold file", hold_dir, [](const Update& u) { write_file(u.hold + "/swap", ""); },
       [](const Update& u) { return notice(u.hold + "/swap"); }},
      {"a hold file that is a directory", hold_dir,
       [](const Update& u) { fs::create_directory(u.hold + "/swap"); },
       [](const Update& u) { return notice(u.hold + "/swap"); }},
      {"a hold directory with a trailing slash", [](const Update& u) { return u.hold + "/"; },
       [](const Update& u) { write_file(u.hold + "/swap", ""); },
       [](const Update& u) { return notice(u.hold + "//swap"); }},
      {"a relative hold directory",
       [](const Update& u) { return fs::relative(u.hold, fs::current_path()).string(); },
       [](const Update& u) { write_file(u.hold + "/swap", ""); },
       [](const Update& u) {
         return notice(fs::relative(u.hold, fs::current_path()).string() + "/swap");
       }},
      {"a symbolic link to a file", hold_dir,
       [](const Update& u) {
         write_file(u.dir / "target", "");
         fs::create_symlink(u.dir / "target", u.hold + "/swap");
       },
       [](const Update& u) { return notice(u.hold + "/swap"); }},
      {"a dangling symbolic link", hold_dir,
       [](const Update& u) { fs::create_symlink(u.dir / "nowhere", u.hold + "/swap"); }, none},
      {"the hold file of another step", hold_dir,
       [](const Update& u) { write_file(u.hold + "/backup", ""); }, none},
      {"no hold file", hold_dir, [](const Update&) {}, none},
      {"a hold directory that does not exist", [](const Update& u) { return u.dir / "missing"; },
       [](const Update&) {}, none},
      {"an empty variable", [](const Update&) { return std::string(); },
       [](const Update& u) { write_file(u.hold + "/swap", ""); }, none},
      {"no variable", [](const Update&) { return std::string("<unset>"); },
       [](const Update& u) { write_file(u.hold + "/swap", ""); }, none},
  };
  for (const Case& c : cases) {
    Update u;
    prepare_update(u);
    c.setup(u);
    const std::string value = c.variable(u);
    Env env = {value == "<unset>" ? "-OV_BUNDLE_PIVOT_HOLD" : "OV_BUNDLE_PIVOT_HOLD=" + value};
    RunResult r = run_bp_faulted({"swap", u.journal}, {"BP_FAULT_INSTANT_SLEEP=1"}, env);
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, "swapped\n") << c.name;
    EXPECT_EQ(r.err, c.err(u)) << c.name;
    EXPECT_EQ(journal_value(u, "phase"), "swapped") << c.name;
    EXPECT_EQ(build_at(u.dest), "new") << c.name;
  }
}

TEST(StepHold, EachHoldOfARollbackHasItsOwnLimit) {
  Update u;
  prepare_update(u);
  run_steps(u, {"swap", "backup"});
  write_file(u.hold + "/rollback", "");
  write_file(u.hold + "/set-aside", "");
  RunResult r = run_bp_faulted({"rollback", u.journal}, {"BP_FAULT_INSTANT_SLEEP=1"},
                               {"OV_BUNDLE_PIVOT_HOLD=" + u.hold});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "failed-set-aside: " + u.leftover + "\n");
  EXPECT_EQ(r.err, notice(u.hold + "/rollback") + notice(u.hold + "/set-aside"));
  EXPECT_EQ(journal_value(u, "phase"), "failed-set-aside");
  EXPECT_EQ(build_at(u.leftover), "new");
}

// ---------------------------------------------------------------- traced

const char kStrace[] = "/usr/bin/strace";

// Starts the binary under strace, which writes every existence test and
// every pause to `trace`.  `tracee_env` is given to the program alone.
pid_t start_traced(const std::vector<std::string>& args, const std::string& trace,
                   const std::vector<std::string>& tracee_env) {
  std::vector<std::string> argv = {kStrace,
                                   "-f",
                                   "-qq",
                                   "-o",
                                   trace,
                                   "-e",
                                   "trace=access,faccessat,faccessat2,nanosleep,clock_nanosleep"};
  argv.insert(argv.end(), {"-E", "OV_BUNDLE_PIVOT_HOLD"});  // removed unless given below
  // The leak checker of a sanitized build cannot run under a tracer; the
  // link order check would refuse the interposer.
  argv.insert(argv.end(), {"-E", "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0"});
  for (const std::string& e : tracee_env) argv.insert(argv.end(), {"-E", e});
  argv.push_back(BP_BINARY);
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, kStrace, &actions, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

int finish_traced(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct Counts {
  int tests = 0;        // existence tests of the hold path
  int step_tests = 0;   // existence tests of any path ending in the step name
  int pauses = 0;       // sleeps of any length
  int pauses_50ms = 0;  // sleeps of exactly 50 ms
};

Counts count_in_trace(const std::string& trace, const std::string& hold_path) {
  Counts c;
  std::istringstream in(read_file(trace));
  std::string line;
  while (std::getline(in, line)) {
    const bool is_test = line.find("access(") != std::string::npos ||
                         line.find("faccessat(") != std::string::npos ||
                         line.find("faccessat2(") != std::string::npos;
    if (is_test && line.find("\"" + hold_path + "\", F_OK") != std::string::npos) ++c.tests;
    if (is_test && line.find("/swap\", F_OK") != std::string::npos) ++c.step_tests;
    if (line.find("nanosleep(") != std::string::npos) {
      ++c.pauses;
      if (line.find("{tv_sec=0, tv_nsec=50000000}") != std::string::npos) ++c.pauses_50ms;
    }
  }
  return c;
}

bool strace_works() {
  if (access(kStrace, X_OK) != 0) return false;
  return std::system((std::string(kStrace) + " -qq -o /dev/null true >/dev/null 2>&1").c_str()) ==
         0;
}

TEST(StepHold, TracedTestsAndPauses) {
  if (!strace_works()) GTEST_SKIP() << "strace is not available here";
  struct Case {
    const char* name;
    // For the program alone, "/HOLD" standing for the hold directory; the
    // hold variable is unset otherwise.
    std::vector<std::string> env;
    bool hold_file;
    int tests;
    int pauses;
  };
  const Case cases[] = {
      {"no variable: no look at the file system", {}, true, 0, 0},
      {"an empty variable: no look at the file system", {"OV_BUNDLE_PIVOT_HOLD="}, true, 0, 0},
      {"no hold file: one test, no pause", {"OV_BUNDLE_PIVOT_HOLD=/HOLD"}, false, 1, 0},
      {"a hold file never removed: 6000 tests, then on",
       {"OV_BUNDLE_PIVOT_HOLD=/HOLD", fault_library_env(),
        "BP_FAULT_INSTANT_SLEEP=1"},
       true,
       6000,
       0},
  };
  for (const Case& c : cases) {
    Update u;
    prepare_update(u);
    if (c.hold_file) write_file(u.hold + "/swap", "");
    std::vector<std::string> env;
    for (std::string e : c.env) {
      if (auto at = e.find("/HOLD"); at != std::string::npos) e.replace(at, 5, u.hold);
      env.push_back(e);
    }
    const std::string trace = u.dir / "trace";
    pid_t pid = start_traced({"swap", u.journal}, trace, env);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(finish_traced(pid), 0) << c.name;
    const Counts n = count_in_trace(trace, u.hold + "/swap");
    EXPECT_EQ(n.tests, c.tests) << c.name;
    // Nor is any other hold path composed and tested.
    EXPECT_EQ(n.step_tests, c.tests) << c.name;
    EXPECT_EQ(n.pauses, c.pauses) << c.name;
    EXPECT_EQ(journal_value(u, "phase"), "swapped") << c.name;
  }
}

TEST(StepHold, TracedPausesAre50MillisecondsAfterEachTestThatFindsTheFile) {
  if (!strace_works()) GTEST_SKIP() << "strace is not available here";
  Update u;
  prepare_update(u);
  write_file(u.hold + "/swap", "");
  const std::string trace = u.dir / "trace";
  pid_t pid = start_traced({"swap", u.journal}, trace, {"OV_BUNDLE_PIVOT_HOLD=" + u.hold});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(wait_for_journal(u, "prepared", "swap"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  fs::remove(u.hold + "/swap");
  EXPECT_EQ(finish_traced(pid), 0);
  const Counts n = count_in_trace(trace, u.hold + "/swap");
  EXPECT_GE(n.tests, 2);
  EXPECT_EQ(n.pauses, n.tests - 1);
  EXPECT_EQ(n.pauses_50ms, n.pauses);
  EXPECT_EQ(journal_value(u, "phase"), "swapped");
}

}  // namespace
