/*
 * Starts the binary under one fixed environment, counts those starts, and compares what it does
 * with what a state calls for. The three starters raise the same counter before they launch, so a
 * run that fails to start is counted too. expected_case works out the decision from the journal
 * and the layout without running anything, while go_on drives the binary through run_explored and
 * collects mismatches instead of stopping at the first.
 */
#include "support/exploration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {
const Env kExploredEnv = {"ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
long g_runs = 0;
}  // namespace

RunResult run_explored(const std::vector<std::string>& args) {
  ++g_runs;
  return run_bp(args, kExploredEnv);
}

RunResult run_explored_faulted(const std::vector<std::string>& args, const Env& fault) {
  ++g_runs;
  return run_bp_faulted(args, fault, kExploredEnv);
}

Started start_explored(const std::vector<std::string>& args, const Env& env) {
  ++g_runs;
  Env all = kExploredEnv;
  all.insert(all.end(), env.begin(), env.end());
  return start_bp(args, all);
}

long explored_runs() { return g_runs; }

bool exhaustive() {
  const char* env = std::getenv("BP_CRASH_EXHAUSTIVE");
  return env != nullptr && std::strcmp(env, "1") == 0;
}

// The order of the checks matters: a closed phase wins whatever the builds look like, then
// position 0 is looked at before position 3, and 3 before 2. For example, an open journal with
// "P--N" has no N at 0, finds one at 3 and gives "P1".
std::string expected_case(const std::optional<std::string>& journal, const Layout& l) {
  if (!journal) return "no journal";
  const std::optional<std::string> phase = journal_text_value(*journal, "phase");
  if (phase == "committed" || phase == "abandoned") return "closed";
  if (l[0] == 'N') return l[2] == '-' ? "N1" : "N2";
  if (l[3] == 'N') return "P1";
  return l[2] == 'N' ? "P2" : "P3";
}

// A phase outside the three branches runs nothing and returns an empty list, just as success does.
std::vector<std::string> go_on(const Update& u, const std::string& phase) {
  std::vector<std::string> problems;
  const auto expect = [&](const RunResult& r, const std::string& out, const std::string& what) {
    if (r.status != 0 || r.out != out || !r.err.empty()) {
      problems.push_back("then " + what + ": status " + std::to_string(r.status) + ", printed \"" +
                         r.out + "\", " + r.err);
    }
  };
  const std::string& j = u.journal;
  if (phase == "prepared") {
    expect(run_explored({"swap", j}), "swapped\n", "swap");
  } else if (phase == "backup-finalized") {
    // A copy shows that commit succeeds here while the real journal goes on
    // with rollback.
    const std::string copy = u.dir / "journal-copy";
    write_file(copy, read_file(j));
    expect(run_explored({"commit", copy}), "committed\n", "commit");
    expect(run_explored({"rollback", j}), "failed-set-aside: " + u.leftover + "\n", "rollback");
    if (layout(u) != "P--N") problems.push_back("then rollback: builds " + layout(u));
    expect(run_explored({"commit", j}), "committed\n", "rollback and commit");
  } else if (phase == "failed-set-aside") {
    expect(run_explored({"commit", j}), "committed\n", "commit");
  }
  return problems;
}

namespace {
class AfterTests : public testing::Environment {
 public:
  explicit AfterTests(std::function<void()> print) : print_(std::move(print)) {}
  void TearDown() override { print_(); }

 private:
  std::function<void()> print_;
};
}  // namespace

bool print_after_tests(std::function<void()> print) {
  // GoogleTest takes ownership of the environment and deletes it, so it must come from new and is
  // not freed here.
  testing::AddGlobalTestEnvironment(new AfterTests(std::move(print)));
  return true;
}

std::string without_time(const std::string& journal) {
  constexpr std::string_view kKey = "createdAt\t";
  std::string out;
  for (std::size_t at = 0; at < journal.size();) {
    // A last line without a newline ends at the text's size; `at` then becomes size + 1, which
    // stops the loop, and no newline is added.
    const std::size_t end = std::min(journal.find('\n', at), journal.size());
    const std::string_view line = std::string_view(journal).substr(at, end - at);
    out += line.starts_with(kKey) ? std::string(kKey) + "*" : std::string(line);
    if (end < journal.size()) out += '\n';
    at = end + 1;
  }
  return out;
}
