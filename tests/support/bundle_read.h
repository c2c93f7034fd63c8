// A bundle's two values read through the product's own entry point,
// bundle_values_at, from a descriptor of the bundle directory at a path.
// Header-only, so that the test programs of both readers can use it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>

#include "info_plist/bundle_value.h"

// Opened as a directory (O_NONBLOCK: a FIFO at the path must not stall the
// test); a path that is no directory gives no values, as a step finds none.
inline BundleValues bundle_values_of(const std::string& bundle) {
  const int fd = open(bundle.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  BundleValues values = bundle_values_at(fd);
  close(fd);
  return values;
}

// One of the two by its key, kBundleIdentifierKey or kBundleShortVersionKey.
inline OwnedText bundle_value_of(const std::string& bundle, const char* key) {
  BundleValues values = bundle_values_of(bundle);
  if (std::strcmp(key, kBundleIdentifierKey) == 0) return std::move(values.identifier);
  if (std::strcmp(key, kBundleShortVersionKey) == 0) return std::move(values.short_version);
  return nullptr;
}
