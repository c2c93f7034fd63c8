// The rules for the text of XML leaves other than strings: real, date and
// data, each as the stricter of CoreFoundation and plistlib reads it, and
// integer, as CoreFoundation reads it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "info_plist/info_plist_readers.h"

namespace {

std::size_t skip_digits(std::string_view s, std::size_t i) {
  while (i < s.size() && is_digit(s[i])) ++i;
  return i;
}

// Whether the byte at `i` is white space to CoreFoundation's reader of
// integers (CFPropertyList.c, isWhitespace), which tests byte by byte: ASCII
// white space and controls, DEL, and the bytes of U+2000 to U+200B, U+205F
// and U+3000.  U+202F passes for its first two bytes only, so it ends the
// white space with its third.
bool integer_space(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  if (c < 0x21 || (c > 0x7E && c < 0xA1)) return true;
  if ((c != 0xE2 && c != 0xE3) || s.size() - i < 3) return false;
  if (c == 0xE2 && byte(i + 1) == 0x80) return byte(i + 2) <= 0x8B || byte(i + 2) == 0xAF;
  if (c == 0xE2 && byte(i + 1) == 0x81) return byte(i + 2) == 0x9F;
  return c == 0xE3 && byte(i + 1) == 0x80 && byte(i + 2) == 0x80;
}

int hex_digit(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// <integer>: as CoreFoundation reads it (CFPropertyList.c,
// parseIntegerTag), where plistlib is stricter, since an integer's value
// never matters here, only whether the document parses: white space, a
// sign, white space again, then decimal digits, or "0x" and hexadecimal
// digits, and nothing after them; the value within 64 bits, unsigned, or
// down to -2^63.  Leading zeros are not counted.
bool valid_integer(std::string_view s) {
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n && integer_space(s, i)) ++i;
  if (i == n) return false;
  const bool negative = s[i] == '-';
  if (s[i] == '-' || s[i] == '+') {
    ++i;
    while (i < n && integer_space(s, i)) ++i;
  }
  bool hex = false, zeros = false;
  if (i < n && s[i] == '0') {
    if (i + 1 < n && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
      hex = true;
      ++i;
    } else {
      zeros = true;
    }
    ++i;
  }
  while (i < n && s[i] == '0') {
    zeros = true;
    ++i;
  }
  if (i == n) return zeros;  // nothing but zeros, or no digit at all
  const unsigned base = hex ? 16 : 10;
  std::uint64_t value = 0;
  for (; i < n; ++i) {
    const int digit = hex_digit(s[i]);
    if (digit < 0 || (!hex && digit > 9)) return false;
    if (UINT64_MAX / base < value) return false;
    value *= base;
    if (UINT64_MAX - static_cast<unsigned>(digit) < value) return false;
    value += static_cast<unsigned>(digit);
    if (negative && value > std::uint64_t{1} << 63) return false;
  }
  return true;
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

// <data>: CoreFoundation takes any ASCII text (read_text refuses the rest),
// so plistlib's decoder decides.  It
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
