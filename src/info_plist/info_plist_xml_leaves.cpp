// The rules for the text of XML leaves other than strings: integer, real,
// date and data, each as the stricter of CoreFoundation and plistlib reads it.
#include <cstddef>
#include <string_view>

#include "info_plist/info_plist_readers.h"

namespace {

std::size_t skip_digits(std::string_view s, std::size_t i) {
  while (i < s.size() && is_digit(s[i])) ++i;
  return i;
}

// Whether the decimal digits `digits` (no sign) stand for at most `limit`,
// which is written without leading zeros.
bool at_most(std::string_view digits, std::string_view limit) {
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string_view::npos) return true;
  digits.remove_prefix(first);
  return digits.size() < limit.size() || (digits.size() == limit.size() && digits <= limit);
}

}  // namespace

// <integer>: plistlib reads a decimal integer with optional white space
// around it and a sign, or exactly "0x" and hexadecimal digits, and stops at
// 4300 decimal digits (Python's limit on converting text); CoreFoundation
// allows no white space after the number and no underscores, and keeps 64
// bits, signed or unsigned.
bool valid_integer(std::string_view s) {
  constexpr std::size_t kMaxDecimalDigits = 4300;
  if (s.substr(0, 2) == "0x" || s.substr(0, 2) == "0X") {
    std::string_view hex = s.substr(2);
    if (hex.empty()) return false;
    for (char c : hex) {
      if (!is_digit(c) && !((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    }
    const std::size_t first = hex.find_first_not_of('0');
    return first == std::string_view::npos || hex.size() - first <= 16;
  }
  std::size_t i = 0;
  while (i < s.size() && is_xml_space(s[i])) ++i;
  const bool negative = i < s.size() && s[i] == '-';
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  const std::size_t end = skip_digits(s, i);
  const std::size_t digits = end - i;
  if (digits == 0 || digits > kMaxDecimalDigits || end != s.size()) return false;
  return at_most(s.substr(i), negative ? "9223372036854775808" : "18446744073709551615");
}

// <real>: what both a C locale strtod over CoreFoundation's characters
// ("+-.0123456789eE") and Python's float accept, white space before it only,
// or one of the names CoreFoundation knows.
bool valid_real(std::string_view s) {
  for (std::string_view name :
       {"nan", "inf", "+inf", "-inf", "infinity", "+infinity", "-infinity"}) {
    if (equals_ignore_case(s, name)) return true;
  }
  std::size_t i = 0;
  while (i < s.size() && is_xml_space(s[i])) ++i;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  std::size_t end = skip_digits(s, i);
  std::size_t digits = end - i;
  if (end < s.size() && s[end] == '.') {
    const std::size_t fraction = skip_digits(s, end + 1);
    digits += fraction - end - 1;
    end = fraction;
  }
  if (digits == 0) return false;
  if (end < s.size() && (s[end] == 'e' || s[end] == 'E')) {
    std::size_t e = end + 1;
    if (e < s.size() && (s[e] == '-' || s[e] == '+')) ++e;
    const std::size_t exponent_end = skip_digits(s, e);
    if (exponent_end == e) return false;
    end = exponent_end;
  }
  return end == s.size();
}

// <date>: exactly "YYYY-MM-DDTHH:MM:SSZ" (CoreFoundation reads only that
// form), and a real instant of the years 1 to 9999 (plistlib makes a
// Python datetime of it).
bool valid_date(std::string_view s) {
  static constexpr std::string_view kForm = "0000-00-00T00:00:00Z";
  if (s.size() != kForm.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (kForm[i] == '0' ? !is_digit(s[i]) : s[i] != kForm[i]) return false;
  }
  const auto field = [&](std::size_t at, std::size_t len) {
    int v = 0;
    for (std::size_t i = at; i < at + len; ++i) v = v * 10 + (s[i] - '0');
    return v;
  };
  const int year = field(0, 4), month = field(5, 2), day = field(8, 2);
  if (year < 1 || month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return false;
  return field(11, 2) < 24 && field(14, 2) < 60 && field(17, 2) < 60;
}

// <data>: CoreFoundation takes any text, so plistlib's decoder decides.  It
// skips every byte outside the base64 alphabet, stops reading at the padding
// that completes a group, and refuses only a last group cut short.
bool valid_base64(std::string_view s) {
  int quad = 0;  // characters of the current group of four
  int pads = 0;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '=') {
      // As plistlib counts: padding counts only after two characters.
      if (quad >= 2 && quad + ++pads >= 4) return true;
      continue;
    }
    const bool alphabet =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(ch) || c == '+' || c == '/';
    if (!alphabet) continue;
    pads = 0;
    quad = (quad + 1) % 4;
  }
  return quad == 0;
}
