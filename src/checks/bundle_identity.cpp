#include "checks/bundle_identity.h"

#include <cstring>

#include "fail.h"

void check_bundle_id(const char* bundle_path, const char* expected) {
  const OwnedText id = bundle_value(bundle_path, kBundleIdentifierKey);
  if (!id) fail("cannot read bundle identity at %s", bundle_path);
  // Byte for byte: an identifier that differs only in case is another edition.
  if (std::strcmp(id.get(), expected) != 0) {
    fail("bundle at %s has identifier %s, expected %s", bundle_path, id.get(), expected);
  }
}
