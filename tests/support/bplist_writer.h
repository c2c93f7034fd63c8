// A writer of crafted "bplist00" files for the tests of the property-list
// reader.  Objects are appended as bytes and numbered in order; an alias is
// one more reference to an offset that already holds an object, or lies
// inside one.  Offsets and references take four bytes unless `finish` is
// told otherwise.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// `v` big-endian in `width` bytes; bytes above the 64 bits of `v` are zero.
std::string be(std::uint64_t v, unsigned width);

// The marker of an object of `kind` with `n` entries, characters or bytes.
std::string head(unsigned kind, std::uint64_t n);

// String objects: ASCII, and UTF-16 from its code units.
std::string ascii(const std::string& s);
std::string utf16(std::u16string_view units);

// Object references of `width` bytes, as arrays and dictionaries hold them.
std::string refs(std::initializer_list<std::uint64_t> list, unsigned width = 4);

struct BplistWriter {
  std::string data = "bplist00";
  std::vector<std::uint64_t> offsets;

  std::uint64_t add(const std::string& object);
  std::uint64_t alias(std::uint64_t offset);
  // The file: the objects, the offset table and the trailer, whose top
  // object is reference `top`.
  std::string finish(unsigned offset_width = 4, unsigned ref_width = 4,
                     std::uint64_t top = 0) const;
};
