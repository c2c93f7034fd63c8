// The values the program reads from a bundle's Info dictionary: the file is
// found, checked and read by info_plist_file.cpp, parsed by this build's
// reader (read_info_entries) and the values formed here, with the keys of
// the macOS platform applied, so that both readers answer alike wherever
// their parsers do.
#include "info_plist/bundle_value.h"

#include <fcntl.h>

#include <cstring>
#include <string_view>
#include <utility>

#include "info_plist/info_dictionary.h"
#include "info_plist/info_plist_file.h"

namespace {

// The keys read, in the order of kKeys.
enum { kIdentifier, kIdentifierMacos, kShortVersion, kShortVersionMacos, kKeyCount };
constexpr std::string_view kKeys[kKeyCount] = {kBundleIdentifierKey, "CFBundleIdentifier-macos",
                                               kBundleShortVersionKey,
                                               "CFBundleShortVersionString-macos"};

bool same_text(const OwnedText& a, const OwnedText& b) {
  return a && b && std::strcmp(a.get(), b.get()) == 0;
}

// The values as macOS forms its Info dictionary: a key ending "-macos"
// replaces the key without it, whatever its value (CFBundle_InfoPlist.c,
// _CFBundleInfoPlistProcessInfoDictionary).  For the identifier a build
// macro turns the replacement off, and which way the system is built is not
// known here: when CFBundleIdentifier-macos is present and is not the
// identifier, either answer could be the system's, and there is none.
BundleValues formed(InfoEntry (&entries)[kKeyCount]) {
  BundleValues values;
  const InfoEntry& identifier_macos = entries[kIdentifierMacos];
  if (!identifier_macos.present || same_text(identifier_macos.text, entries[kIdentifier].text)) {
    values.identifier = std::move(entries[kIdentifier].text);
  }
  values.short_version =
      std::move(entries[kShortVersionMacos].present ? entries[kShortVersionMacos].text
                                                    : entries[kShortVersion].text);
  return values;
}

BundleValues read_values(int dir_fd, const char* bundle) {
  const InfoPlistBytes bytes = info_plist_read_at(dir_fd, bundle);
  if (!bytes.data) return {};
  InfoEntry entries[kKeyCount];
  read_info_entries(bytes.text(), kKeys, entries);
  return formed(entries);
}

}  // namespace

BundleValues bundle_values_at(int bundle_fd) { return read_values(bundle_fd, ""); }
