// The path policy's name rules against the C library's regexec of each
// role's pattern, in the POSIX locale: any disagreement is a fault in a rule
// or in its pattern.
#include <regex.h>

#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>

#include "checks/path_policy.h"

constexpr Role kRoles[] = {kDestRole, kStagedRole, kBackupRole, kLeftoverRole};

// Each pattern compiled by the C library once, for all inputs.
static const regex_t* library_patterns() {
  static regex_t compiled[std::size(kRoles)];
  static const bool ready = [] {
    for (std::size_t i = 0; i < std::size(kRoles); ++i) {
      if (regcomp(&compiled[i], kRoles[i].pattern, REG_EXTENDED | REG_NOSUB) != 0) std::abort();
    }
    return true;
  }();
  (void)ready;
  return compiled;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string name(reinterpret_cast<const char*>(data), size);
  name = name.c_str();  // a base name ends at its first NUL
  const regex_t* library = library_patterns();
  for (std::size_t i = 0; i < std::size(kRoles); ++i) {
    const bool library_match = regexec(&library[i], name.c_str(), 0, nullptr, 0) == 0;
    if (is_role_name(name, kRoles[i]) != library_match) std::abort();
  }
  return 0;
}
