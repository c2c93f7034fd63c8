#include "checks/dir_identity.h"

namespace {

// The white space that atoll skips.
bool is_c_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The digits after optional white space and one sign, accumulated modulo
// 2^64 (unsigned arithmetic, so an overflowing record cannot misbehave), and
// negated modulo 2^64 after a minus sign.
std::uint64_t read_decimal(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && is_c_space(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  std::uint64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
  return negative ? 0 - value : value;
}

}  // namespace

std::int64_t recorded_signed(std::string_view text) {
  return static_cast<std::int64_t>(read_decimal(text));
}

std::uint64_t recorded_unsigned(std::string_view text) { return read_decimal(text); }

std::int32_t recorded_dev(std::string_view recorded) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(recorded_signed(recorded)));
}

bool same_volume(std::string_view recorded, const DirIdentity& probed) {
  return recorded_dev(recorded) == probed.dev;
}

bool same_directory(std::string_view recorded_ino, const DirIdentity& probed) {
  // Unsigned, so that inode numbers of 2^63 and above match their record.
  return recorded_unsigned(recorded_ino) == probed.ino;
}
