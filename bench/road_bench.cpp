// Times the two roads of an update, step by step, with bundle-pivot and with
// the floor program, alternating runs (A B A B ...) on fresh bundles each
// time, and prints medians and ratios against the floor.
//
//     road_bench SCRATCH_DIR INFO_PLIST REPETITIONS NAME=PROGRAM... floor=FLOOR
//
// Each NAME=PROGRAM is a build of bundle-pivot; the last program is the
// floor, which takes prepare's paths without option names.
//
// Every step is its own process, started with posix_spawn and waited for,
// exactly as an updater would run it; standard output goes to /dev/null for
// both programs.  Creating the bundles and removing them afterwards is not
// timed, and the file system is synced after setup so that no step pays for
// writing back what setup left dirty.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "road_bench: %s\n", message.c_str());
  std::exit(1);
}

struct Road {
  const char* name;
  std::array<const char*, 4> steps;
  const char* final_phase;
};

constexpr Road kRoads[] = {
    {"update", {"prepare", "swap", "backup", "commit"}, "committed"},
    {"rollback", {"prepare", "swap", "backup", "rollback"}, "failed-set-aside"},
};

struct Program {
  std::string label;
  std::string path;
  bool floor;  // the floor takes prepare's paths without option names
};

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void spit(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) die("cannot write " + path.string());
}

struct Cost {
  double wall = 0;    // seconds from spawn to reaping
  double cpu = 0;     // user and system seconds of the child
  double faults = 0;  // minor page faults of the child
};

// Runs one step to completion.
Cost run_step(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);

  const auto start = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
    die("cannot start " + args[0]);
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) die("wait4 failed");
  const auto end = std::chrono::steady_clock::now();

  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die(args[0] + " " + args[1] + " failed");
  const auto seconds = [](const timeval& tv) {
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
  };
  return {std::chrono::duration<double>(end - start).count(),
          seconds(usage.ru_utime) + seconds(usage.ru_stime), static_cast<double>(usage.ru_minflt)};
}

struct Bundles {
  fs::path journal, dest, staged, backup;
};

Bundles fresh_bundles(const fs::path& dir, const std::string& info_new) {
  fs::remove_all(dir);
  const fs::path apps = dir / "apps";
  Bundles b{dir / "journal", apps / "Orvanta.app", apps / ".Orvanta-next-7.2.app",
            apps / ".Orvanta-previous-7.1.app"};
  std::string info_old = info_new;
  if (const auto at = info_old.find("<string>7.2.1</string>"); at != std::string::npos) {
    info_old.replace(at, 23, "<string>7.1.0</string>");
  }
  fs::create_directories(b.dest / "Contents");
  fs::create_directories(b.staged / "Contents");
  spit(b.dest / "Contents/Info.plist", info_old);
  spit(b.staged / "Contents/Info.plist", info_new);
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || syncfs(fd) != 0) die("cannot sync " + dir.string());
  close(fd);
  return b;
}

// One road on fresh bundles; the cost of each step.
std::array<Cost, 4> run_road(const Road& road, const Program& program, const fs::path& dir,
                             const std::string& info) {
  const Bundles b = fresh_bundles(dir, info);
  std::array<Cost, 4> times{};
  for (std::size_t i = 0; i < road.steps.size(); ++i) {
    std::vector<std::string> args{program.path, road.steps[i], b.journal.string()};
    if (i == 0 && program.floor) {
      args.insert(args.end(), {b.dest.string(), b.staged.string(), b.backup.string()});
    } else if (i == 0) {
      args.insert(args.end(), {"--dest", b.dest.string(), "--staged", b.staged.string(), "--backup",
                               b.backup.string()});
    }
    times[i] = run_step(args);
  }
  if (slurp(b.journal).find(std::string("\nphase\t") + road.final_phase + "\n") ==
      std::string::npos) {
    die(program.label + " did not finish the " + road.name + " road");
  }
  fs::remove_all(dir);
  return times;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

using Runs = std::vector<std::array<Cost, 4>>;  // one entry per repetition

// The step `s` (or, with s == 4, the whole road) of each run, measured by `field`.
std::vector<double> column(const Runs& runs, int s, double Cost::*field) {
  std::vector<double> v;
  for (const auto& run : runs) {
    double x = 0;
    for (int i = 0; i < 4; ++i) {
      if (s == 4 || s == i) x += run[static_cast<std::size_t>(i)].*field;
    }
    v.push_back(x);
  }
  return v;
}

void print_table(const Road& road, const std::vector<Program>& programs,
                 const std::vector<Runs>& runs, double Cost::*field, double scale) {
  const std::size_t floor = programs.size() - 1;
  std::printf("  %-22s", "");
  for (const char* step : road.steps) std::printf(" %16s", step);
  std::printf(" %16s\n", "whole road");
  for (std::size_t p = 0; p < programs.size(); ++p) {
    std::printf("  %-22s", programs[p].label.c_str());
    for (int s = 0; s <= 4; ++s) {
      const double a = median(column(runs[p], s, field)), b = median(column(runs[floor], s, field));
      std::printf(" %7.2f (%5.2fx)", a * scale, b > 0 ? a / b : 0.0);
    }
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6)
    die("usage: road_bench SCRATCH_DIR INFO_PLIST REPETITIONS NAME=PROGRAM... floor=FLOOR");
  const fs::path scratch = fs::absolute(argv[1]);
  const std::string info = slurp(argv[2]);
  const int repetitions = std::atoi(argv[3]);
  if (repetitions < 1) die("repetitions must be positive");
  std::vector<Program> programs;
  for (int i = 4; i < argc; ++i) {
    const std::string arg = argv[i];
    const std::size_t eq = arg.find('=');
    if (eq == std::string::npos || eq == 0) die("expected NAME=PROGRAM, got " + arg);
    programs.push_back({arg.substr(0, eq), arg.substr(eq + 1), i == argc - 1});
  }
  const std::size_t n = programs.size();
  const std::size_t floor = n - 1;
  constexpr int kWarmup = 3;

  // runs[road][program]; ratios[road][program] divides each whole road by
  // the floor's run of the same repetition, a few milliseconds later.
  std::vector<std::vector<Runs>> runs(2, std::vector<Runs>(n));
  std::vector<std::vector<std::vector<double>>> ratios(2, std::vector<std::vector<double>>(n));
  for (int rep = -kWarmup; rep < repetitions; ++rep) {
    for (std::size_t r = 0; r < 2; ++r) {
      std::vector<double> total(n, 0.0);
      for (std::size_t p = 0; p < n; ++p) {  // A B, A B, ...
        const auto costs = run_road(kRoads[r], programs[p], scratch / "road", info);
        for (const Cost& c : costs) total[p] += c.wall;
        if (rep >= 0) runs[r][p].push_back(costs);
      }
      if (rep < 0) continue;
      for (std::size_t p = 0; p < n; ++p) ratios[r][p].push_back(total[p] / total[floor]);
    }
  }

  std::printf("%d repetitions of each road in %s, runs alternating:", repetitions, scratch.c_str());
  for (const Program& p : programs) std::printf(" %s", p.label.c_str());
  std::printf("\nmedians; (x) = median / the floor's median\n");
  for (std::size_t r = 0; r < 2; ++r) {
    const Road& road = kRoads[r];
    std::printf("\nroad %s -- wall time, ms:\n", road.name);
    print_table(road, programs, runs[r], &Cost::wall, 1e3);
    std::printf("road %s -- CPU time of the process (user + system), ms:\n", road.name);
    print_table(road, programs, runs[r], &Cost::cpu, 1e3);
    std::printf("road %s -- minor page faults:\n", road.name);
    print_table(road, programs, runs[r], &Cost::faults, 1);
    std::printf(
        "road %s -- whole road / floor, paired by repetition: median (interquartile range)\n",
        road.name);
    for (std::size_t p = 0; p < floor; ++p) {
      std::printf("  %-22s %.2f (%.2f-%.2f)\n", programs[p].label.c_str(), median(ratios[r][p]),
                  quantile(ratios[r][p], 0.25), quantile(ratios[r][p], 0.75));
    }
  }
  std::printf("\n");
  for (std::size_t r = 0; r < 2; ++r) {
    for (int s = 0; s < 4; ++s) {
      const double b = median(column(runs[r][floor], s, &Cost::wall));
      for (std::size_t p = 0; p < floor; ++p) {
        const double a = median(column(runs[r][p], s, &Cost::wall));
        std::printf("RESULT step=%s road=%s program=%s ms=%.2f floor_ms=%.2f ratio=%.2f\n",
                    kRoads[r].steps[static_cast<std::size_t>(s)], kRoads[r].name,
                    programs[p].label.c_str(), a * 1e3, b * 1e3, a / b);
      }
    }
  }
  for (std::size_t r = 0; r < 2; ++r) {
    const double b = median(column(runs[r][floor], 4, &Cost::wall));
    for (std::size_t p = 0; p < floor; ++p) {
      const double a = median(column(runs[r][p], 4, &Cost::wall));
      std::printf("RESULT road=%s program=%s ms=%.2f floor_ms=%.2f ratio=%.2f paired_ratio=%.2f\n",
                  kRoads[r].name, programs[p].label.c_str(), a * 1e3, b * 1e3, a / b,
                  median(ratios[r][p]));
    }
  }
  return 0;
}
