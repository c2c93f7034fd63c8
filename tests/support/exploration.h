// What the crash, fault and power-loss explorations share: how they run the
// binary, the decision recovery takes for a state they built, the update
// taken on after recovery, and the summary table printed after the tests.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/support.h"
#include "support/update.h"

// Runs the binary as run_bp and run_bp_faulted do, without leak checking at
// exit: it costs the sanitized binary more than the rest of a run, and an
// exploration starts thousands of runs, most of them killed long before
// exit.  The other tests run the same binary with it on.
RunResult run_explored(const std::vector<std::string>& args);
RunResult run_explored_faulted(const std::vector<std::string>& args, const Env& fault);
// The same as start_bp, `env` added to the same environment.
Started start_explored(const std::vector<std::string>& args, const Env& env);
// How many runs were started through the three above.
long explored_runs();

// BP_CRASH_EXHAUSTIVE=1: repeat what the default run checks once per state.
bool exhaustive();

// The case recovery's decision table gives for a journal (none: no file)
// and the builds laid out as `l`: "no journal", "closed", "N1", "N2", "P1",
// "P2" or "P3" (see recover_cases()).
std::string expected_case(const std::optional<std::string>& journal, const Layout& l);

// A journal's text with the value of createdAt, the time prepare ran, as
// "*": nothing reads it back, so two disks that differ only there are the
// same disk to recover.  Every other byte is kept.
std::string without_time(const std::string& journal);

// Takes the update on from the phase recover recorded, as an updater would:
// swap after "prepared"; after "backup-finalized" commit on a copy of the
// journal (commit only rewrites the journal it is given), then rollback and
// commit on the real one; commit after "failed-set-aside".  Returns what
// went wrong, one line each, every line starting with "then".
std::vector<std::string> go_on(const Update& u, const std::string& phase);

// Runs `print` once after every test has run (an exploration's summary
// table).  Returns true, to be kept in a namespace-scope constant.
bool print_after_tests(std::function<void()> print);
