// The entry point of the property-list reader: it hands the data to the
// binary or the XML reader, and throws away what an unsound document gave.
#include "info_plist/info_plist.h"

#include <algorithm>
#include <span>
#include <vector>

#include "fail.h"
#include "info_plist/info_plist_readers.h"

bool plist_value_char(char32_t cp) { return is_xml_char(cp); }

std::vector<std::optional<std::string>> plist_string_values(std::string_view data, Keys keys) {
  if (keys.size() > kPlistKeysMax) bug("more Info.plist keys asked for than a read may hold");
  std::vector<std::optional<std::string>> values(keys.size());
  if (data.size() > kInfoPlistMaxBytes) return values;
  const bool sound = data.substr(0, 8) == "bplist00" ? bplist_string_values(data, keys, values)
                                                     : xml_string_values(data, keys, values);
  // Damage anywhere spoils every value.
  if (!sound) std::fill(values.begin(), values.end(), std::nullopt);
  return values;
}

std::optional<std::string> plist_string_value(std::string_view data, std::string_view key) {
  return std::move(plist_string_values(data, std::span(&key, 1))[0]);
}
