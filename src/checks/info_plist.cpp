// The part of the property-list reader that does not depend on the form:
// the character rule of values, their UTF-8 output, and the entry point
// that hands the data to the binary or the XML reader.
#include "checks/info_plist.h"

#include <algorithm>
#include <cstdlib>
#include <span>
#include <vector>

#include "checks/info_plist_readers.h"

bool is_xml_char(char32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

KeyMask matching_keys(Keys keys, std::string_view text) {
  KeyMask mask = 0;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == text) mask |= KeyMask{1} << i;
  }
  return mask;
}

bool plist_value_char(char32_t cp) { return is_xml_char(cp); }

std::vector<std::optional<std::string>> plist_string_values(std::string_view data, Keys keys) {
  if (keys.size() > kPlistKeysMax) std::abort();  // a caller's bug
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
