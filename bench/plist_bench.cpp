// Our Info.plist reader against the C property-list library on the same
// bytes: each side parses the whole file held in memory and fetches the
// string under one key, freeing what it allocated.  The inputs and their
// manifest, inputs.tsv, come from bench/make_inputs.py (the build writes
// them to BP_BENCH_INPUTS): typical files of about 5 KB, 1 MB and 16 MiB,
// and hostile files of 1 MB and 16 MiB built to cost the most per byte.
//
// The library runs a hostile file only after a trial run in a child process
// under a time limit (BP_BENCH_LIBPLIST_SECONDS, default 60): on some of
// them it overflows its stack or takes minutes.  Each trial's outcome is
// written to standard error as a line
//   TRIAL <input> ok <seconds> <value|none> | crashed <signal> | timeout <seconds>
// and the library is timed only where the trial ended within 2 seconds.

#include <benchmark/benchmark.h>
#include <plist/plist.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "info_plist/info_plist.h"

namespace {

constexpr const char* kKey = "CFBundleIdentifier";
constexpr const char* kIdentifier = "com.example.orvanta";

std::string input_dir() {
  const char* dir = std::getenv("BP_BENCH_INPUTS");
  return dir != nullptr ? dir : BP_BENCH_INPUTS;
}

std::string read_input(const std::string& name) {
  const std::string path = input_dir() + "/" + name;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read benchmark input %s\n", path.c_str());
    std::exit(1);
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::optional<std::string> ours(const std::string& data) { return plist_string_value(data, kKey); }

// What a caller of the library writes to get the same answer: parse (the
// library tells the encodings apart itself, as our entry point does), look
// the key up in the top-level dictionary, copy the string out, free it all.
std::optional<std::string> library(const std::string& data) {
  plist_t root = nullptr;
  plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &root);
  if (root == nullptr) return std::nullopt;
  std::optional<std::string> result;
  if (plist_get_node_type(root) == PLIST_DICT) {
    plist_t node = plist_dict_get_item(root, kKey);
    if (node != nullptr && plist_get_node_type(node) == PLIST_STRING) {
      char* value = nullptr;
      plist_get_string_val(node, &value);
      if (value != nullptr) {
        result.emplace(value);
        std::free(value);
      }
    }
  }
  plist_free(root);
  return result;
}

using Reader = std::optional<std::string> (*)(const std::string&);

// `data` by address: the registered benchmark keeps a copy of its arguments.
void run(benchmark::State& state, Reader read, const std::string* data) {
  for (auto _ : state) {
    std::optional<std::string> value = read(*data);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(data->size()));
}

struct Trial {
  enum { ok, crashed, timeout } outcome;
  double seconds = 0;  // of the one run, or the limit
  int signal = 0;
  bool value = false;
};

// One run of the library on `data` in a child process, ended after
// `limit` seconds.
Trial library_trial(const std::string& data, double limit) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  const pid_t pid = fork();
  if (pid < 0) std::exit(1);
  if (pid == 0) {
    close(fds[0]);
    const auto start = std::chrono::steady_clock::now();
    const bool value = library(data).has_value();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char line[64];
    const int n = std::snprintf(line, sizeof line, "%.6f %d", seconds, value ? 1 : 0);
    if (write(fds[1], line, static_cast<size_t>(n)) != n) _exit(2);
    _exit(0);
  }
  close(fds[1]);
  pollfd p{fds[0], POLLIN, 0};
  Trial t{Trial::timeout, limit};
  if (poll(&p, 1, static_cast<int>(limit * 1000)) == 0) {
    kill(pid, SIGKILL);
  } else {
    char line[64] = {};
    const ssize_t got = read(fds[0], line, sizeof line - 1);
    int value = 0;
    if (got > 0 && std::sscanf(line, "%lf %d", &t.seconds, &value) == 2) {
      t.outcome = Trial::ok;
      t.value = value != 0;
    }
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (t.outcome != Trial::ok && WIFSIGNALED(status) && WTERMSIG(status) != SIGKILL) {
    t.outcome = Trial::crashed;
    t.signal = WTERMSIG(status);
  }
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const char* limit_text = std::getenv("BP_BENCH_LIBPLIST_SECONDS");
  const double limit = limit_text != nullptr ? std::atof(limit_text) : 60.0;

  std::istringstream manifest(read_input("inputs.tsv"));
  std::string line;
  std::getline(manifest, line);  // header
  // The benchmarks refer to these: reserved, so that none moves.
  std::vector<std::string> inputs;
  std::vector<std::string> rows;
  while (std::getline(manifest, line)) rows.push_back(line);
  inputs.reserve(rows.size());
  for (const std::string& row : rows) {
    std::istringstream fields(row);
    std::string name, encoding, size_class, hostile, expected;
    fields >> name >> encoding >> size_class >> hostile >> expected;
    const std::string& data = inputs.emplace_back(read_input(name));

    // Our reader must give what the input is built to give, or the timing
    // means nothing.
    const std::optional<std::string> mine = ours(data);
    if (expected == "value" ? mine != kIdentifier : mine.has_value()) {
      std::fprintf(stderr, "our reader gives the wrong answer on %s\n", name.c_str());
      return 1;
    }
    const benchmark::TimeUnit unit =
        data.size() > 100000 ? benchmark::kMicrosecond : benchmark::kNanosecond;
    // Names are reader/input; the script pairs them up for the ratios.
    benchmark::RegisterBenchmark(("ours/" + name).c_str(), run, ours, &data)->Unit(unit);

    bool time_library = true;
    if (hostile == "yes") {
      const Trial t = library_trial(data, limit);
      if (t.outcome == Trial::ok) {
        std::fprintf(stderr, "TRIAL %s ok %.6f %s\n", name.c_str(), t.seconds,
                     t.value ? "value" : "none");
        time_library = t.seconds <= 2.0;
      } else if (t.outcome == Trial::crashed) {
        std::fprintf(stderr, "TRIAL %s crashed %d\n", name.c_str(), t.signal);
        time_library = false;
      } else {
        std::fprintf(stderr, "TRIAL %s timeout %.0f\n", name.c_str(), limit);
        time_library = false;
      }
    } else if (library(data) != mine) {
      // On the typical files both readers must agree.
      std::fprintf(stderr, "the readers disagree on %s\n", name.c_str());
      return 1;
    }
    if (time_library) {
      benchmark::RegisterBenchmark(("libplist/" + name).c_str(), run, library, &data)->Unit(unit);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
