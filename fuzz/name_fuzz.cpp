// Name matching of the path policy against a hand-written matcher of the
// three patterns: any disagreement is a fault in one of them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string name(reinterpret_cast<const char*>(data), size);
  name = name.c_str();  // a base name ends at its first NUL
  struct {
    const char* pattern;
    bool expected;
  } cases[] = {
      {kDestPattern, name == "Orvanta.app" || name == "Orvanta Beta.app"},
      {kStagedPattern, tag_name(name, ".Orvanta-next-")},
      {kBackupPattern, tag_name(name, ".Orvanta-previous-")},
  };
  for (const auto& c : cases) {
    NameMatch m = match_name(name.c_str(), c.pattern);
    if (m == NameMatch::bad_pattern) std::abort();
    if ((m == NameMatch::match) != c.expected) std::abort();
  }
  return 0;
}
