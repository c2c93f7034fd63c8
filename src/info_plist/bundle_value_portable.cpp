// The Info dictionary parsed without CoreFoundation, by our own reader of
// XML and binary property lists.  Always used on Linux; on macOS when the
// build selects the portable reader.

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "info_plist/info_dictionary.h"
#include "info_plist/info_plist.h"

namespace {

OwnedText owned(const std::string& value) {
  OwnedText text(static_cast<char*>(std::malloc(value.size() + 1)));
  if (text) std::memcpy(text.get(), value.c_str(), value.size() + 1);
  return text;
}

}  // namespace

void read_info_entries(std::string_view document, std::span<const std::string_view> keys,
                       std::span<InfoEntry> entries) {
  const std::vector<PlistEntry> found = plist_entries(document, keys);
  for (std::size_t i = 0; i < found.size(); ++i) {
    entries[i].present = found[i].present;
    if (found[i].text) entries[i].text = owned(*found[i].text);
  }
}
