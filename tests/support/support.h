// Helpers for tests that work on real files and run the real binary.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/portable.h"
#include "support/scratch.h"

struct RunResult {
  int status;  // exit status, or 128 + signal number when killed
  std::string out;
  std::string err;
};

// Extra environment entries "NAME=value"; "NAME=" with nothing after the
// sign sets an empty value, "-NAME" removes the variable.
using Env = std::vector<std::string>;

// Why a test cannot run steps as another user here ("" when it can).  Its
// scratch folders lie in $TMPDIR (or /tmp), which that user must be able to
// traverse: every directory from the root down must let others through.
// macOS gives each user a private TMPDIR, and so may a maintainer.
std::string scratch_out_of_reach_of_others();

// Runs the built bundle-pivot with `args` (after the program name) and waits.
RunResult run_bp(const std::vector<std::string>& args, const Env& env = {});

// The same with the fault interposer loaded (see tests/fault/fault_inject.h).
RunResult run_bp_faulted(const std::vector<std::string>& args, const Env& fault_env,
                         const Env& env = {});
// The environment entry that loads the fault interposer into a program.
std::string fault_library_env();

// The interposer's settings that make the `n`-th call of `classes` (comma
// separated; see tests/fault/fault_inject.c) take `action`: "kill", "stop"
// or an error name such as "EIO".
Env fault_at(const std::string& classes, int n, const std::string& action);

// Starts bundle-pivot without waiting; finish_bp collects it.
struct Started {
  pid_t pid;
  std::string out_file;
  std::string err_file;
};
Started start_bp(const std::vector<std::string>& args, const Env& env = {}, bool faulted = false);
// The same, run as `uid` (also as group, no other group) through the run_as
// helper (tests/support/run_as.c) when a uid is given: the tests run as
// root, and real permission errors need an unprivileged user.
Started start_bp_as(std::optional<uid_t> uid, const std::vector<std::string>& args,
                    const Env& env = {}, bool faulted = false);
RunResult run_bp_as(uid_t uid, const std::vector<std::string>& args, const Env& env = {});
inline constexpr const char* kRunAs = BP_RUN_AS;
// An unprivileged user and group of the same number ("nobody").
inline const uid_t kNobody = nobody_uid();
RunResult finish_bp(const Started& run);
// Whether a started run has not ended yet; it is not collected.
bool still_running(pid_t pid);
// Waits until a started run stops at a signal (SIGSTOP, as the interposer's
// "stop" action sends) or ends; true if it stopped.  Bounded only so that a
// broken build fails instead of hanging.
bool wait_until_stopped(pid_t pid);

// The pieces the runs above are made of, for tests that run other programs.
// The environment of a child: ours, without the step hold and the fault
// interposer's settings (which must never leak in from the caller), with
// `extra` applied.
std::vector<std::string> child_env(const Env& extra);
// A fresh name for a scratch file in $TMPDIR (or /tmp).
std::string temp_name(const char* what);
// Starts words[0] (looked up on PATH when it has no slash) with standard
// input from /dev/null and its output to the files given (one file for both
// when they are the same name).  Returns the pid, or -1.
pid_t spawn_child(std::vector<std::string> words, std::vector<std::string> env,
                  const std::string& out_file, const std::string& err_file);
// Waits for `pid`: its exit status, or 128 + the signal that ended it.
int wait_child(pid_t pid);

// lstat of a path that the test expects to exist (a failure is reported).
struct stat lstat_of(const std::string& path);

// A bundle directory with a Contents/Info.plist holding the two keys.
void make_bundle(const std::string& path, const std::string& identifier,
                 const std::string& version);

// A regular expression for exactly the one line that fail() writes for
// `message` (for death tests).
std::string failure_line(const std::string& message);

// The lines of a trace written by the fault interposer: (class, argument).
std::vector<std::pair<std::string, std::string>> read_trace(const std::string& path);

// "name n, name n, ..." for the summary tables of the explorations.
std::string counts(const std::map<std::string, int>& m);
