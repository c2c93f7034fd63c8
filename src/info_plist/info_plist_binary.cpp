// The reader of binary property lists.
//
// Layout: "bplist0" and one more byte (CoreFoundation reads any version of
// the form "0?"; writers use "00"), the objects, a table of object offsets, and a 32-byte
// trailer giving the widths of offsets and object references (1 to 8 bytes,
// big-endian), the object count, the top object and the table's offset.
// Every object lies between the header and the offset table.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "info_plist/info_plist_readers.h"

namespace {

struct Bplist {
  const unsigned char* p = nullptr;
  std::uint64_t size = 0;
  unsigned offset_width = 0;
  unsigned ref_width = 0;
  std::uint64_t count = 0;  // objects
  std::uint64_t top = 0;    // reference of the top object
  std::uint64_t table = 0;  // offset of the offset table; objects end here
};

enum : unsigned char {
  kTypeSimple = 0x0,
  kTypeInt = 0x1,
  kTypeReal = 0x2,
  kTypeDate = 0x3,
  kTypeData = 0x4,
  kTypeAscii = 0x5,
  kTypeUtf16 = 0x6,
  kTypeUid = 0x8,
  kTypeArray = 0xA,
  kTypeDict = 0xD,
};

struct Object {
  std::uint64_t offset = 0;  // of its marker
  unsigned char type = 0;
  std::uint64_t start = 0;   // offset of the contents
  std::uint64_t length = 0;  // bytes, characters, UTF-16 units or entries
  std::uint64_t end = 0;     // one past its last byte
};

// A big-endian number of 1 to 8 bytes.  Every reference and offset goes
// through here, so it is one load of 8 bytes whatever the width: every
// number in a binary list lies at least 8 bytes before the end of the data,
// which closes with the 32-byte trailer, and the trailer's own numbers are 8
// bytes wide.
std::uint64_t read_be(const unsigned char* p, unsigned width) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) {
    // Compilers make one instruction of this.
    v = (v & 0x00000000FFFFFFFF) << 32 | (v & 0xFFFFFFFF00000000) >> 32;
    v = (v & 0x0000FFFF0000FFFF) << 16 | (v & 0xFFFF0000FFFF0000) >> 16;
    v = (v & 0x00FF00FF00FF00FF) << 8 | (v & 0xFF00FF00FF00FF00) >> 8;
  }
  return v >> (64 - 8 * width);
}

std::uint64_t bplist_offset(const Bplist& b, std::uint64_t ref) {
  return read_be(b.p + b.table + ref * b.offset_width, b.offset_width);
}

// The trailer and the offset table, checked as CoreFoundation checks them:
// the table fills the space between the objects and the trailer exactly, the
// widths can express every reference and every offset, and every offset in
// the table lies before the table.  Widths above 8 bytes, which no writer
// uses, are refused as well.
bool bplist_open(std::string_view d, Bplist& b) {
  constexpr std::uint64_t kHeader = 8, kTrailer = 32;
  if (d.size() < kHeader + 1 + kTrailer || d.substr(0, 7) != "bplist0") return false;
  b.p = reinterpret_cast<const unsigned char*>(d.data());
  b.size = d.size();
  const unsigned char* t = b.p + b.size - kTrailer;
  b.offset_width = t[6];
  b.ref_width = t[7];
  b.count = read_be(t + 8, 8);
  b.top = read_be(t + 16, 8);
  b.table = read_be(t + 24, 8);
  if (b.offset_width < 1 || b.offset_width > 8 || b.ref_width < 1 || b.ref_width > 8) return false;
  if (b.count == 0 || b.top >= b.count) return false;
  if (b.table <= kHeader || b.table > b.size - kTrailer) return false;
  const std::uint64_t table_bytes = b.size - kTrailer - b.table;
  if (table_bytes % b.offset_width != 0 || table_bytes / b.offset_width != b.count) return false;
  if (b.ref_width < 8 && (b.count >> (8 * b.ref_width)) != 0) return false;
  if (b.offset_width < 8 && (b.table >> (8 * b.offset_width)) != 0) return false;
  for (std::uint64_t ref = 0; ref < b.count; ++ref) {
    if (bplist_offset(b, ref) >= b.table) return false;
  }
  return true;
}

std::uint64_t bplist_ref(const Bplist& b, std::uint64_t at) {
  return read_be(b.p + at, b.ref_width);
}

bool is_container(const Object& o) { return o.type == kTypeArray || o.type == kTypeDict; }
bool is_string(const Object& o) { return o.type == kTypeAscii || o.type == kTypeUtf16; }

// The object at offset `off`: its marker checked, its extent bounded by the
// object area.  Markers are those that both CoreFoundation and plistlib read: null,
// false and true (not the fill byte), integers of 1, 2, 4, 8 or 16 bytes,
// reals of 4 or 8, dates of 8, data, both kinds of string, UIDs, arrays and
// dictionaries; a length beyond the 4-bit field follows as an integer of 1,
// 2, 4 or 8 bytes.
bool bplist_object_at(const Bplist& b, std::uint64_t off, Object& o) {
  if (off < 8 || off >= b.table) return false;
  const unsigned char marker = b.p[off];
  const unsigned info = marker & 0x0F;
  o.offset = off;
  o.type = marker >> 4;
  o.start = off + 1;
  o.length = 0;
  std::uint64_t unit = 1;  // bytes per unit of length
  switch (o.type) {
    case kTypeSimple:  // null, false, true
      if (info != 0x0 && info != 0x8 && info != 0x9) return false;
      o.end = o.start;
      return true;
    case kTypeInt:
      if (info > 4) return false;
      o.length = std::uint64_t{1} << info;
      break;
    case kTypeReal:
      if (info != 2 && info != 3) return false;
      o.length = std::uint64_t{1} << info;
      break;
    case kTypeDate:
      if (info != 3) return false;
      o.length = 8;
      break;
    case kTypeUid:
      o.length = info + 1;
      break;
    case kTypeData:
    case kTypeAscii:
    case kTypeUtf16:
    case kTypeArray:
    case kTypeDict:
      unit = o.type == kTypeUtf16   ? 2
             : o.type == kTypeArray ? b.ref_width
             : o.type == kTypeDict  ? 2 * std::uint64_t{b.ref_width}
                                    : 1;
      o.length = info;
      if (info == 0xF) {
        if (o.start >= b.table) return false;
        const unsigned char len_marker = b.p[o.start];
        if ((len_marker >> 4) != kTypeInt || (len_marker & 0x0F) > 3) return false;
        const unsigned width = 1u << (len_marker & 0x0F);
        if (width > b.table - o.start - 1) return false;
        o.length = read_be(b.p + o.start + 1, width);
        o.start += 1 + width;
      }
      break;
    default:
      return false;
  }
  // Without a division: the first test keeps the product from overflowing.
  if (o.start > b.table || o.length > b.table || o.length * unit > b.table - o.start) return false;
  o.end = o.start + o.length * unit;
  return true;
}

bool bplist_object(const Bplist& b, std::uint64_t ref, Object& o) {
  return ref < b.count && bplist_object_at(b, bplist_offset(b, ref), o);
}

// What a leaf must hold beyond its extent.
bool bplist_leaf_valid(const Bplist& b, const Object& o) {
  const unsigned char* s = b.p + o.start;
  if (o.type == kTypeAscii) {
    for (std::uint64_t i = 0; i < o.length; ++i) {
      if (s[i] >= 0x80) return false;
    }
  }
  if (o.type == kTypeDate) {
    // Seconds since 2001-01-01T00:00:00Z.  plistlib makes a Python datetime
    // of it, so it must fall within the years 1 to 9999 (to the microsecond,
    // near the ends, plistlib rounds first); NaN is no instant either.
    constexpr double kFirst = -63113904000.0;  // 0001-01-01T00:00:00Z
    constexpr double kEnd = 252423993600.0;    // 10000-01-01T00:00:00Z
    const std::uint64_t bits = read_be(s, 8);
    double seconds;
    static_assert(sizeof seconds == sizeof bits);
    std::memcpy(&seconds, &bits, sizeof seconds);
    if (!(seconds >= kFirst && seconds < kEnd)) return false;
  }
  if (o.type == kTypeUid) {
    // CoreFoundation keeps UIDs in 32 bits.
    for (std::uint64_t i = 0; i + 4 < o.length; ++i) {
      if (s[i] != 0) return false;
    }
  }
  return true;
}

// One bit per byte of the object area.
struct ByteSet {
  std::vector<std::uint64_t> words;

  explicit ByteSet(std::uint64_t size) : words(size / 64 + 1) {}
  bool test(std::uint64_t i) const { return (words[i / 64] >> (i % 64) & 1) != 0; }
  void set(std::uint64_t i) { words[i / 64] |= std::uint64_t{1} << (i % 64); }
  // Sets [from, to) if none of it is set yet.  (On failure part of it may be
  // set; the caller gives up then.)
  bool claim(std::uint64_t from, std::uint64_t to) {
    while (from < to) {
      const std::uint64_t bit = from % 64;
      const std::uint64_t n = std::min<std::uint64_t>(64 - bit, to - from);
      const std::uint64_t mask = (n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1) << bit;
      std::uint64_t& word = words[from / 64];
      if ((word & mask) != 0) return false;
      word |= mask;
      from += n;
    }
    return true;
  }
};

// Every object reachable from the top is read and checked once, depth first
// with an explicit stack.  Objects are told apart by their offsets, not by
// their references: any number of table entries may hold one offset (the
// object is shared), but no object may start inside the bytes of another.
// So the bytes checked add up to at most the size of the file, and a
// reference to an object that is still open, a cycle, meets bytes already
// taken.
bool bplist_valid(const Bplist& b) {
  ByteSet taken(b.table);  // bytes of the objects met so far
  ByteSet done(b.table);   // offsets of the objects checked completely

  // The containers being read, outermost first, each as the offset of its
  // next reference (offsets in the file fit in 32 bits).  A container's own
  // offset is found again through the reference that led to it, the last
  // one its parent followed; where its keys and references end is read
  // again from the container.  The depth checked below keeps it short.
  static_assert(kInfoPlistMaxBytes <= UINT32_MAX);
  std::vector<std::uint32_t> path;
  path.reserve(kMaxNesting + 1);
  const auto offset_at = [&](std::size_t level) {
    return level == 0 ? bplist_offset(b, b.top)
                      : bplist_offset(b, bplist_ref(b, path[level - 1] - b.ref_width));
  };
  // The innermost container: its offset, and where its keys (a
  // dictionary's come first) and its references end.
  std::uint64_t offset = 0;
  std::uint64_t keys_end = 0;
  std::uint64_t refs_end = 0;
  const auto enter = [&](const Object& c) {
    offset = c.offset;
    keys_end = c.type == kTypeDict ? c.start + c.length * b.ref_width : c.start;
    refs_end = c.end;
  };

  std::uint64_t ref = b.top;
  bool is_key = false;
  for (;;) {
    // The object's depth is path.size(): the top one's is 0.  CoreFoundation
    // refuses an object deeper than kMaxNesting, checked at every reference
    // that leads to it, also to an object read before.  Such an object is
    // not walked again, so a shared container counts at the depth of its
    // first reference: CoreFoundation counts it so when it keeps the
    // containers it makes (immutable ones); making mutable ones, it reads a
    // shared container again at each reference.  Its own writer shares no
    // container.
    if (path.size() > kMaxNesting) return false;
    Object o;
    if (!bplist_object(b, ref, o)) return false;
    // Keys are strings in practice; a number as a key is odd but readable
    // (it matches nothing), a container as a key is not.
    if (is_key && is_container(o)) return false;
    if (!done.test(o.offset)) {
      // Its bytes run from its marker on, so a boolean or an empty
      // container takes its place too.
      if (!taken.claim(o.offset, o.end)) return false;
      if (!bplist_leaf_valid(b, o)) return false;
      if (is_container(o) && o.length > 0) {
        path.push_back(static_cast<std::uint32_t>(o.start));
        enter(o);
      } else {
        done.set(o.offset);
      }
    }
    // Next reference to follow, closing finished containers on the way.
    while (!path.empty() && path.back() == refs_end) {
      done.set(offset);
      path.pop_back();
      if (!path.empty()) {
        Object outer;
        if (!bplist_object_at(b, offset_at(path.size() - 1), outer)) return false;  // read before
        enter(outer);
      }
    }
    if (path.empty()) return true;
    is_key = path.back() < keys_end;
    ref = bplist_ref(b, path.back());
    path.back() += b.ref_width;
  }
}

// The UTF-8 form of a string object, or none when it holds a lone surrogate
// or a character that is not an XML character.
bool bplist_decode(const Bplist& b, const Object& o, std::string& out) {
  out.clear();
  const unsigned char* s = b.p + o.start;
  if (o.type == kTypeAscii) {
    for (std::uint64_t i = 0; i < o.length; ++i) {
      if (!plist_value_char(s[i])) return false;
    }
    out.assign(reinterpret_cast<const char*>(s), o.length);
    return true;
  }
  out.reserve(o.length);
  for (std::uint64_t i = 0; i < o.length; ++i) {
    char32_t cp = static_cast<char32_t>(s[2 * i] << 8 | s[2 * i + 1]);
    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 1 >= o.length) return false;
      const char32_t low = static_cast<char32_t>(s[2 * i + 2] << 8 | s[2 * i + 3]);
      if (low < 0xDC00 || low > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    }
    if (!plist_value_char(cp)) return false;
    append_utf8(out, cp);
  }
  return true;
}

// Which of `keys` the key object `o` spells, one bit per key.  A UTF-16
// key is decoded once, and only when some key could be its UTF-8 form.
KeyMask bplist_matching_keys(const Bplist& b, const Object& o, Keys keys, std::string& scratch) {
  if (!is_string(o)) return 0;
  if (o.type == kTypeAscii) {
    return matching_keys(keys, std::string_view(reinterpret_cast<const char*>(b.p + o.start),
                                                static_cast<std::size_t>(o.length)));
  }
  // A UTF-8 key takes at most three bytes per UTF-16 unit, and at least one.
  const bool possible = std::any_of(keys.begin(), keys.end(), [&](std::string_view key) {
    return o.length <= key.size() && key.size() <= 3 * o.length;
  });
  if (!possible || !bplist_decode(b, o, scratch)) return 0;
  return matching_keys(keys, scratch);
}

}  // namespace

bool bplist_string_values(std::string_view d, Keys keys, Values values, KeyMask& present) {
  Bplist b;
  if (!bplist_open(d, b) || !bplist_valid(b)) return false;
  Object dict;
  if (!bplist_object(b, b.top, dict)) return false;  // read before
  if (dict.type != kTypeDict) return true;           // sound, but no dictionary

  std::string scratch;
  // The first entry under each key: CoreFoundation adds the entries in
  // order and keeps the first of equal keys.
  std::vector<std::optional<std::uint64_t>> entries(keys.size());
  KeyMask found = 0;
  for (std::uint64_t i = 0; i < dict.length; ++i) {
    Object k;
    if (!bplist_object(b, bplist_ref(b, dict.start + i * b.ref_width), k)) return false;
    const KeyMask matches = bplist_matching_keys(b, k, keys, scratch) & ~found;
    found |= matches;
    for (std::size_t j = 0; j < keys.size(); ++j) {
      if ((matches >> j & 1) != 0) entries[j] = i;
    }
  }
  present |= found;
  for (std::size_t j = 0; j < keys.size(); ++j) {
    if (!entries[j]) continue;
    Object value;
    const std::uint64_t value_at = dict.start + (dict.length + *entries[j]) * b.ref_width;
    if (!bplist_object(b, bplist_ref(b, value_at), value) || !is_string(value)) continue;
    std::string out;
    if (bplist_decode(b, value, out)) values[j] = std::move(out);
  }
  return true;
}
