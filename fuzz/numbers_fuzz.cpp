// The lenient read-back of recorded numbers against a plain reference, on
// texts short enough that the reference cannot overflow.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "checks/dir_identity.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::int64_t s = recorded_signed(text);
  std::uint64_t u = recorded_unsigned(text);
  if (static_cast<std::uint64_t>(s) != u) std::abort();

  std::size_t i = 0;
  while (i < size && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < size && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::int64_t expected = 0;
  std::size_t digits = 0;
  for (; i < size && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    if (digits == 18) return 0;  // beyond what the reference holds exactly
    expected = expected * 10 + (text[i] - '0');
  }
  if (s != (negative ? -expected : expected)) std::abort();
  return 0;
}
