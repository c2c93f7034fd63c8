/*
 * Encodes binary property lists as byte strings. The free functions build single objects; add and
 * alias each record an offset and return its index, the number by which arrays and dictionaries
 * refer to it. finish works on a copy of data, so one writer can give several files.
 */
#include "support/bplist_writer.h"

std::string be(std::uint64_t v, unsigned width) {
  std::string out;
  // Shifting by 64 bits or more would be undefined, hence the test.
  for (unsigned i = width; i-- > 0;) out += static_cast<char>(i < 8 ? v >> (8 * i) : 0);
  return out;
}

std::string head(unsigned kind, std::uint64_t n) {
  if (n < 15) return std::string(1, static_cast<char>(kind << 4 | n));
  // From 15 on, the count follows as a four-byte integer marked 0x12: 20 ASCII characters give 5F
  // 12 00 00 00 14.
  return std::string(1, static_cast<char>(kind << 4 | 0xF)) + "\x12" + be(n, 4);
}

std::string ascii(const std::string& s) { return head(0x5, s.size()) + s; }

std::string utf16(std::u16string_view units) {
  std::string out = head(0x6, units.size());
  for (char16_t u : units) out += be(u, 2);
  return out;
}

std::string refs(std::initializer_list<std::uint64_t> list, unsigned width) {
  std::string out;
  for (std::uint64_t r : list) out += be(r, width);
  return out;
}

std::uint64_t BplistWriter::add(const std::string& object) {
  offsets.push_back(data.size());
  data += object;
  return offsets.size() - 1;
}

std::uint64_t BplistWriter::alias(std::uint64_t offset) {
  offsets.push_back(offset);
  return offsets.size() - 1;
}

std::string BplistWriter::finish(unsigned offset_width, unsigned ref_width,
                                 std::uint64_t top) const {
  std::string out = data;
  for (std::uint64_t off : offsets) out += be(off, offset_width);
  out += std::string(6, '\0') + static_cast<char>(offset_width) + static_cast<char>(ref_width);
  return out + be(offsets.size(), 8) + be(top, 8) + be(data.size(), 8);
}
