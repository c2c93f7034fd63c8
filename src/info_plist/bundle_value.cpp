// The values the program reads from a bundle's Info dictionary: the file is
// found, checked and read by info_plist_file.cpp, parsed by this build's
// reader (read_info_entries) and the values formed here, so that both
// readers answer alike wherever their parsers do.
#include "info_plist/bundle_value.h"

#include <fcntl.h>

#include <cstring>
#include <iterator>
#include <string_view>
#include <utility>

#include "fail.h"
#include "info_plist/info_dictionary.h"
#include "info_plist/info_plist_file.h"

namespace {

BundleValues read_values(int dir_fd, const char* bundle) {
  const InfoPlistBytes bytes = info_plist_read_at(dir_fd, bundle);
  if (!bytes.data) return {};
  static constexpr std::string_view kKeys[] = {kBundleIdentifierKey, kBundleShortVersionKey};
  InfoEntry entries[std::size(kKeys)];
  read_info_entries(bytes.text(), kKeys, entries);
  return {std::move(entries[0].text), std::move(entries[1].text)};
}

}  // namespace

BundleValues bundle_values_at(int bundle_fd) { return read_values(bundle_fd, ""); }

BundleValues bundle_values(const char* bundle_path) {
  if (bundle_path == nullptr || *bundle_path == '\0') return {};
  return read_values(AT_FDCWD, bundle_path);
}

OwnedText bundle_value(const char* bundle_path, const char* key) {
  if (key == nullptr) return nullptr;
  const bool identifier = std::strcmp(key, kBundleIdentifierKey) == 0;
  if (!identifier && std::strcmp(key, kBundleShortVersionKey) != 0) {
    bug("bundle_value asked for %s", key);
  }
  BundleValues values = bundle_values(bundle_path);
  return identifier ? std::move(values.identifier) : std::move(values.short_version);
}
