// The Info.plist reader on arbitrary bytes, in both encodings: no crash, no
// read outside the buffer, the same answers from both keys read in one pass
// as from each key alone, and any value it gives is well-formed UTF-8 of
// characters a value may hold.  Run with a time limit per input
// (scripts/fuzz): the reader's work must stay linear in the size, so a slow
// input is a fault too.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "info_plist/info_plist.h"

namespace {

// Whether `s` is UTF-8 (shortest forms, no surrogates) of characters that
// plist_value_char allows.
bool clean_utf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t len = c < 0x80       ? 1
                            : c >> 5 == 6  ? 2
                            : c >> 4 == 14 ? 3
                            : c >> 3 == 30 ? 4
                                           : 0;
    if (len == 0 || i + len > s.size()) return false;
    char32_t cp = len == 1 ? c : c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = cp << 6 | (b & 0x3F);
    }
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[len] || cp > 0x10FFFF || !plist_value_char(cp)) return false;
    i += len;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  static constexpr std::string_view kKeys[] = {"CFBundleIdentifier", "CFBundleShortVersionString"};
  const std::vector<std::optional<std::string>> both = plist_string_values(bytes, kKeys);
  for (std::size_t i = 0; i < 2; ++i) {
    const std::optional<std::string> alone = plist_string_value(bytes, kKeys[i]);
    if (alone != both[i]) std::abort();
    if (alone && !clean_utf8(*alone)) std::abort();
  }
  return 0;
}
