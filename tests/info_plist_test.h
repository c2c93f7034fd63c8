// What the tests of the property-list reader share: the fixtures and the
// two keys the program reads.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "support/support.h"

inline const std::string kFixtures = BP_FIXTURES;
inline constexpr const char* kId = "CFBundleIdentifier";
inline constexpr const char* kVersion = "CFBundleShortVersionString";

// The fixture at `relative` under tests/fixtures.
inline std::string load(const std::string& relative) {
  const std::string path = kFixtures + "/" + relative;
  if (!exists(path)) throw std::runtime_error("missing fixture " + path);
  return read_file(path);
}

using Value = std::optional<std::string>;
inline const Value kNone = std::nullopt;

// A key looked up in a fixture, and what it gives.
struct Lookup {
  const char* file;
  const char* key;
  Value expected;
};
