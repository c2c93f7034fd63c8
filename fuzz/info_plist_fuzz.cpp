// The Info.plist reader on arbitrary bytes, in both encodings: no crash, no
// hang, no read outside the buffer, and the same answer twice.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "checks/info_plist.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (std::string_view key : {"CFBundleIdentifier", "CFBundleShortVersionString"}) {
    auto first = plist_string_value(bytes, key);
    auto second = plist_string_value(bytes, key);
    if (first != second) std::abort();
  }
  return 0;
}
