// Our Info.plist reader against the C property-list library on the same
// bytes: each side parses the whole file held in memory and fetches the
// string under one key, freeing what it allocated.  The inputs come from
// bench/make_inputs.py (the build writes them to BP_BENCH_INPUTS).

#include <benchmark/benchmark.h>
#include <plist/plist.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "checks/info_plist.h"

namespace {

constexpr const char* kKey = "CFBundleIdentifier";

std::string read_input(const char* name) {
  const char* dir = std::getenv("BP_BENCH_INPUTS");
  const std::string path = std::string(dir != nullptr ? dir : BP_BENCH_INPUTS) + "/" + name;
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

void run(benchmark::State& state, Reader read, const std::string& data) {
  for (auto _ : state) {
    std::optional<std::string> value = read(data);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  static const char* const kInputs[] = {"typical.xml", "typical.bplist", "large.xml", "large.bplist"};
  static const struct {
    const char* name;
    Reader read;
  } kReaders[] = {{"ours", ours}, {"libplist", library}};
  for (const char* input : kInputs) {
    const std::string data = read_input(input);
    // Both readers must give the same answer, or the timing means nothing.
    const std::optional<std::string> mine = ours(data);
    const std::optional<std::string> theirs = library(data);
    if (!mine || !theirs || *mine != *theirs) {
      std::fprintf(stderr, "the readers disagree on %s\n", input);
      return 1;
    }
    const bool large = data.size() > 100000;
    for (const auto& reader : kReaders) {
      // Names are reader/input; the script pairs them up for the ratios.
      benchmark::RegisterBenchmark((std::string(reader.name) + "/" + input).c_str(), run, reader.read, data)
          ->Unit(large ? benchmark::kMicrosecond : benchmark::kNanosecond);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
