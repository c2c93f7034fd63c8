#include "support/support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace {
// Every file a test writes gets the same mode whatever the caller's shell
// had set, and the program started from here inherits it: the journal
// reader refuses a journal that group or others may write.
const mode_t g_previous_umask = umask(022);
}  // namespace

// An extra entry "NAME=value" replaces the inherited variable, and "-NAME" removes it. Entries
// apply in order, so the last one for a name wins.
std::vector<std::string> child_env(const Env& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    // The step hold must never leak into a test from the caller's shell.
    if (entry.rfind("OV_BUNDLE_PIVOT_HOLD=", 0) == 0) continue;
    if (entry.rfind("BP_FAULT_", 0) == 0) continue;
    env.push_back(entry);
  }
  for (const std::string& x : extra) {
    if (!x.empty() && x[0] == '-') {
      // The "=" ends the name: "-PATH" drops "PATH=/bin" but leaves "PATHS=x" alone.
      std::string name = x.substr(1) + "=";
      std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
      continue;
    }
    std::string name = x.substr(0, x.find('=') + 1);
    std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
    env.push_back(x);
  }
  return env;
}

std::string scratch_out_of_reach_of_others() {
  const std::string scratch = temp_base();
  std::error_code ec;
  const std::filesystem::path resolved = std::filesystem::canonical(scratch, ec);
  if (ec) return "cannot resolve the scratch folder " + scratch + ": " + ec.message();
  const std::filesystem::path below_root = resolved.relative_path();
  std::filesystem::path at = resolved.root_path();
  for (auto part = below_root.begin();; ++part) {
    struct stat st;
    if (stat(at.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) {
      return "another user cannot reach the scratch folder " + scratch + ": " + at.string() +
             " does not let others through (set TMPDIR to a folder that does)";
    }
    if (part == below_root.end()) return "";
    at /= *part;
  }
}

std::string temp_name(const char* what) {
  static int counter = 0;
  return temp_base() + "/bp-run-" + std::to_string(getpid()) + "-" + std::to_string(++counter) +
         "." + what;
}

// Both lists are taken by value because argv and envp point into their strings, which must stay
// writable and alive until the spawn returns.
pid_t spawn_child(std::vector<std::string> words, std::vector<std::string> env,
                  const std::string& out_file, const std::string& err_file) {
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  // Opening the same file twice would give two offsets, and each stream would overwrite the other;
  // a duplicate shares one.
  if (err_file == out_file) {
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
  }
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Reaps the child, so it can be called only once per pid. Death by a signal is reported as a shell
// does: SIGKILL, number 9, gives 137.
int wait_child(pid_t pid) {
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

Env fault_at(const std::string& classes, int n, const std::string& action) {
  return {"BP_FAULT_CLASSES=" + classes, "BP_FAULT_AT=" + std::to_string(n),
          "BP_FAULT_ACTION=" + action};
}

std::string fault_library_env() {
  // Which variable loads a library ahead of the others is the build's
  // choice of platform.
  return std::string(BP_PRELOAD_VARIABLE) + "=" + BP_FAULT_LIB;
}

namespace {

// The clone may lie in a folder that only its owner can enter (a home
// directory, a mktemp -d folder), and then another user cannot reach the
// built binary there.  A run as another user starts copies of what it loads
// from a scratch folder of this test program's own, which anyone may
// traverse and read; the clone's modes are never touched.  Made once, on
// the first such run, and removed when the program that made it ends (not
// when a death test's child, which runs the same exit handlers, does).
struct ReachableCopies {
  std::string dir;
  pid_t owner = 0;
  std::map<std::string, std::string> copies;  // built path -> copy
  ~ReachableCopies() {
    if (dir.empty() || getpid() != owner) return;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

const std::string& reachable_copy(const std::string& built) {
  static ReachableCopies copies;
  if (copies.dir.empty()) {
    std::string tmpl = temp_base() + "/bp-reachable-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    if (chmod(tmpl.c_str(), 0755) != 0) throw std::runtime_error("chmod of " + tmpl + " failed");
    copies.dir = tmpl;
    copies.owner = getpid();
  }
  auto [it, added] = copies.copies.try_emplace(built);
  if (added) {
    it->second = copies.dir + "/" + std::filesystem::path(built).filename().string();
    std::filesystem::copy_file(built, it->second);
    if (chmod(it->second.c_str(), 0755) != 0) {
      throw std::runtime_error("chmod of " + it->second + " failed");
    }
  }
  return it->second;
}

}  // namespace

Started start_bp(const std::vector<std::string>& args, const Env& env_extra, bool faulted) {
  return start_bp_as(std::nullopt, args, env_extra, faulted);
}

Started start_bp_as(std::optional<uid_t> uid, const std::vector<std::string>& args,
                    const Env& env_extra, bool faulted) {
  Env extra = env_extra;
  if (faulted) {
    extra.insert(extra.begin(),
                 uid ? std::string(BP_PRELOAD_VARIABLE) + "=" + reachable_copy(BP_FAULT_LIB)
                     : fault_library_env());
    // A sanitized binary wants its runtime first in the library list; the
    // interposer only forwards, so the order does not matter here.
    extra.insert(extra.begin(), "ASAN_OPTIONS=verify_asan_link_order=0");
  }
  Started run{0, temp_name("out"), temp_name("err")};

  std::vector<std::string> words;
  if (uid) {
    // The same uid as group, and no other group: the run has exactly one
    // user's rights.
    words = {kRunAs, std::to_string(*uid), std::to_string(*uid)};
  }
  words.push_back(uid ? reachable_copy(BP_BINARY) : std::string(BP_BINARY));
  words.insert(words.end(), args.begin(), args.end());
  run.pid = spawn_child(std::move(words), child_env(extra), run.out_file, run.err_file);
  if (run.pid < 0) throw std::runtime_error("posix_spawn failed");
  return run;
}

// The wait comes first, since the output is complete only once the child has ended.
RunResult finish_bp(const Started& run) {
  RunResult result;
  result.status = wait_child(run.pid);
  result.out = read_file(run.out_file);
  result.err = read_file(run.err_file);
  unlink(run.out_file.c_str());
  unlink(run.err_file.c_str());
  return result;
}

// waitid succeeds with si_pid left at 0 while the child has not exited. WNOWAIT leaves an ended
// child to be collected by wait_child.
bool still_running(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

// Polls every 10 ms, 6000 times, so for about a minute. False means that the child ended first,
// could not be waited for or never stopped in that time.
bool wait_until_stopped(pid_t pid) {
  for (int i = 0; i < 6000; ++i) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WEXITED | WNOHANG | WNOWAIT) != 0) {
      return false;
    }
    if (info.si_pid == pid) return info.si_code == CLD_STOPPED;
    usleep(10'000);
  }
  return false;
}

RunResult run_bp(const std::vector<std::string>& args, const Env& env) {
  return finish_bp(start_bp(args, env, false));
}

RunResult run_bp_as(uid_t uid, const std::vector<std::string>& args, const Env& env) {
  return finish_bp(start_bp_as(uid, args, env, false));
}

RunResult run_bp_faulted(const std::vector<std::string>& args, const Env& fault_env,
                         const Env& env) {
  Env all = fault_env;
  // Entries of env come after the fault settings and so win over them for the same name.
  all.insert(all.end(), env.begin(), env.end());
  return finish_bp(start_bp(args, all, true));
}

void make_bundle(const std::string& path, const std::string& identifier,
                 const std::string& version) {
  std::filesystem::create_directories(path + "/Contents");
  write_file(path + "/Contents/Info.plist",
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<plist version=\"1.0\">\n<dict>\n"
             "\t<key>CFBundleIdentifier</key>\n\t<string>" +
                 identifier +
                 "</string>\n"
                 "\t<key>CFBundleShortVersionString</key>\n\t<string>" +
                 version +
                 "</string>\n"
                 "</dict>\n</plist>\n");
}

// Drops the first field and splits off the second; later tabs stay in the argument.
// "1\trename\ta\tb" gives "rename" and "a\tb".
std::vector<std::pair<std::string, std::string>> read_trace(const std::string& path) {
  std::vector<std::pair<std::string, std::string>> lines;
  std::istringstream in(read_file(path));
  std::string line;
  while (std::getline(in, line)) {
    std::size_t t1 = line.find('\t');
    std::size_t t2 = line.find('\t', t1 + 1);
    std::string cls =
        line.substr(t1 + 1, t2 == std::string::npos ? std::string::npos : t2 - t1 - 1);
    std::string arg = t2 == std::string::npos ? "" : line.substr(t2 + 1);
    lines.emplace_back(cls, arg);
  }
  return lines;
}

// Escapes the message for use in a regular expression that admits this one line and nothing else:
// "a.b" becomes "a\.b" between the prefix and the final newline.
std::string failure_line(const std::string& message) {
  std::string re = "^bundle-pivot: ";
  for (char c : message) {
    if (std::strchr(".[]()*+?{}|^$\\", c) != nullptr) re += '\\';
    re += c;
  }
  return re + "\n$";
}

struct stat lstat_of(const std::string& path) {
  struct stat st {};
  // A failure is recorded but does not stop the test; the caller then gets an all-zero result.
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

// Lists the counts in name order: write 1 and rename 2 give "rename 2, write 1"; an empty map
// gives an empty string.
std::string counts(const std::map<std::string, int>& m) {
  std::string s;
  for (const auto& [name, n] : m) s += (s.empty() ? "" : ", ") + name + " " + std::to_string(n);
  return s;
}
