// Name matching of the path policy against two references: a hand-written
// matcher of the three patterns, and the C library's regexec in the POSIX
// locale.  Any disagreement is a fault in one of them.
#include <regex.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "checks/path_policy.h"

static bool tag_name(std::string_view name, std::string_view prefix) {
  constexpr std::string_view suffix = ".app";
  if (name.size() < prefix.size() + suffix.size()) return false;
  if (name.substr(0, prefix.size()) != prefix) return false;
  if (name.substr(name.size() - suffix.size()) != suffix) return false;
  for (char c : name.substr(prefix.size(), name.size() - prefix.size() - suffix.size())) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

constexpr const char* kPatterns[] = {kDestPattern, kStagedPattern, kBackupPattern};

// Each pattern compiled by the C library once, for all inputs.
static const regex_t* library_patterns() {
  static regex_t compiled[std::size(kPatterns)];
  static const bool ready = [] {
    for (std::size_t i = 0; i < std::size(kPatterns); ++i) {
      if (regcomp(&compiled[i], kPatterns[i], REG_EXTENDED | REG_NOSUB) != 0) std::abort();
    }
    return true;
  }();
  (void)ready;
  return compiled;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string name(reinterpret_cast<const char*>(data), size);
  name = name.c_str();  // a base name ends at its first NUL
  const bool expected[] = {
      name == "Orvanta.app" || name == "Orvanta Beta.app",
      tag_name(name, ".Orvanta-next-"),
      tag_name(name, ".Orvanta-previous-"),
  };
  const regex_t* library = library_patterns();
  for (std::size_t i = 0; i < std::size(kPatterns); ++i) {
    const NameMatch m = match_name(name.c_str(), kPatterns[i]);
    if (m == NameMatch::bad_pattern) std::abort();
    if ((m == NameMatch::match) != expected[i]) std::abort();
    if ((regexec(&library[i], name.c_str(), 0, nullptr, 0) == 0) != expected[i]) std::abort();
  }
  return 0;
}
