// The behaviour behind CoreFoundation/CoreFoundation.h here: just enough of
// CoreFoundation's property lists, strings and bundles for the reader and
// its tests to run, with what matters to them imitated faithfully:
//
// - CFPropertyListCreateWithData parses the bytes it is given; a property
//   list it cannot parse is logged to standard error, one line, and gives
//   no object;
// - CFBundleGetInfoDictionary, which only the tests call, reads the Info
//   dictionary as CoreFoundation's own bundle code does (CFBundle_Resources.c
//   and CFBundle_InfoPlist.c of its public source, macOS 12 and later): one
//   listing of the bundle picks the folder (a Wrapper directory with a
//   WrappedBundle link that passes the checks: the wrapped bundle's;
//   otherwise an entry Contents, else Resources, else "Support Files", in
//   any letter case, that is a directory or a link; otherwise the bundle
//   itself), a listing of the folder tells whether Info-macos.plist and
//   Info.plist are there in any letter case, and their canonical paths are
//   opened with a plain blocking open() and read whole, the second only when
//   the first cannot be read.  In the dictionary it gives, the value of
//   "KEY-macos" stands under KEY, but for CFBundleIdentifier and
//   CFBundleExecutable (CFBundle_InfoPlist.c, where a build macro decides;
//   the stand-in keeps their own values).  Written here on its own, not
//   taken from the product's lookup, so that a test can tell when the
//   product's lookup drifts from it;
// - a dictionary's values belong to it; CFRelease of null, or of an object
//   more often than it was made, is a crash;
// - converting a string with an unpaired surrogate to UTF-8 fails.
//
// A property list is read as CoreFoundation reads one (CFPropertyList.c,
// _CFPropertyListCreateWithData and encodingForXMLData): the binary form,
// else the text decoded by its byte-order mark or declaration and tried as
// XML, then as old-style text.  The choice of form and the decoding are
// modelled here, in the stand-in's own code, so that a drift of the
// product's reader in them shows as a disagreement of both readers; each
// form itself is parsed by the product's portable reader (only a Mac
// compares the parsers for real).  A file that is no property list and
// whose first line is "key=" or "key#" is the stand-in's own format: each
// line "key=value" is a string entry, where \uXXXX stands for any UTF-16
// unit (lone surrogates and controls included), and "key#digits" a number.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "CoreFoundation/CoreFoundation.h"
#include "info_plist/info_plist.h"
#include "info_plist/info_plist_readers.h"

namespace {

enum class Kind { url, bundle, data, dictionary, string, number };
constexpr CFTypeID kStringTypeID = 7;
constexpr CFTypeID kDictionaryTypeID = 18;

struct Obj {
  Kind kind = Kind::url;
  int refs = 1;
  std::string path;                        // url, bundle
  std::string bytes;                       // data
  std::u16string units;                    // string
  Obj* info = nullptr;                     // bundle: its dictionary, once read
  std::map<std::u16string, Obj*> entries;  // dictionary: its values
  std::string plist;                       // dictionary: a sound property list, read on lookup
  bool is_plist = false;
  bool bundle_info = false;  // dictionary: a bundle's, its platform keys applied
};

long g_live = 0;

Obj* make(Kind kind) {
  ++g_live;
  Obj* o = new Obj;
  o->kind = kind;
  return o;
}

void destroy(Obj* o) {
  for (auto& entry : o->entries) destroy(entry.second);
  if (o->info != nullptr) destroy(o->info);
  --g_live;
  delete o;
}

Obj* obj(const void* p) {
  if (p == nullptr) std::abort();
  return const_cast<Obj*>(static_cast<const Obj*>(p));
}

template <typename Ref>
Ref ref(Obj* o) {
  return reinterpret_cast<Ref>(o);
}

// The entries of `dir` as CoreFoundation's listing sees them: each name
// with its type (DT_DIR, DT_LNK, ...), "." and ".." and names starting
// "._" left out.
std::vector<std::pair<std::string, unsigned char>> listing(const std::string& dir) {
  std::vector<std::pair<std::string, unsigned char>> entries;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != ".." && name.compare(0, 2, "._") != 0) {
        entries.emplace_back(name, e->d_type);
      }
    }
    closedir(d);
  }
  return entries;
}

bool folder_type(unsigned char type) { return type == DT_DIR || type == DT_LNK; }

// What follows the last dot of `path`, or null: the extension CoreFoundation
// compares a wrapper's link with.
const char* extension(const char* path) {
  const char* dot = std::strrchr(path, '.');
  return dot != nullptr ? dot + 1 : nullptr;
}

// Whether the WrappedBundle link of the wrapper bundle at `bundle` passes
// CoreFoundation's checks: relative, naming something of the bundle's own
// extension, and leading somewhere strictly inside it.
bool wrapped_bundle_passes(const std::string& bundle) {
  const std::string link = bundle + "/WrappedBundle";
  char target[PATH_MAX];
  const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  if (n < 2 || target[0] == '/') return false;
  target[n] = '\0';
  const char* inner_extension = extension(target);
  const char* outer_extension = extension(bundle.c_str());
  if ((inner_extension == nullptr) != (outer_extension == nullptr)) return false;
  if (inner_extension != nullptr && std::strcmp(inner_extension, outer_extension) != 0) {
    return false;
  }
  char inner[PATH_MAX];
  char outer[PATH_MAX];
  if (realpath(link.c_str(), inner) == nullptr || realpath(bundle.c_str(), outer) == nullptr) {
    return false;
  }
  return std::strcmp(inner, outer) != 0 && std::strncmp(inner, outer, std::strlen(outer)) == 0;
}

// The folder CoreFoundation's bundle code reads the Info dictionary from,
// relative to the bundle ("" for the bundle itself), or "-" for none.  One
// listing of the bundle decides.
std::string info_folder(const std::string& bundle) {
  bool contents = false, resources = false, support_files = false;
  bool wrapper = false, wrapped_bundle = false;
  for (const auto& [name, type] : listing(bundle)) {
    if (!folder_type(type)) continue;
    contents |= strcasecmp(name.c_str(), "Contents") == 0;
    resources |= strcasecmp(name.c_str(), "Resources") == 0;
    support_files |= strcasecmp(name.c_str(), "Support Files") == 0;
    wrapper |= name == "Wrapper";
    wrapped_bundle |= type == DT_LNK && name == "WrappedBundle";
  }
  if (wrapper && wrapped_bundle) {
    if (wrapped_bundle_passes(bundle)) {
      for (const auto& [name, type] : listing(bundle + "/WrappedBundle")) {
        if (folder_type(type) && strcasecmp(name.c_str(), "Contents") == 0) {
          return "WrappedBundle/Contents";
        }
      }
      return "WrappedBundle";
    }
  } else if (contents) {
    return "Contents";
  } else if (resources) {
    return "Resources";
  } else if (support_files) {
    return "Support Files";
  }
  // A flat bundle, unless its own name says it is the inside of another.
  for (const char* inner : {"Contents", "Resources", "Support Files"}) {
    const std::size_t n = std::strlen(inner);
    if (bundle.size() >= n && bundle.compare(bundle.size() - n, n, inner) == 0) return "-";
  }
  return "";
}

// The files the Info dictionary is read from, in the order tried: the
// canonical names of those the folder's listing holds in any letter case.
std::vector<std::string> info_paths(const std::string& bundle) {
  const std::string folder = info_folder(bundle);
  if (folder == "-") return {};
  const std::string dir = folder.empty() ? bundle : bundle + "/" + folder;
  const auto entries = listing(dir);
  std::vector<std::string> paths;
  for (const char* name : {"Info-macos.plist", "Info.plist"}) {
    for (const auto& entry : entries) {
      if (strcasecmp(entry.first.c_str(), name) == 0) {
        paths.push_back(dir + "/" + name);
        break;
      }
    }
  }
  return paths;
}

bool own_format(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && std::isalpha(static_cast<unsigned char>(text[i]))) ++i;
  return i > 0 && i < text.size() && (text[i] == '=' || text[i] == '#');
}

std::u16string utf16_of(const std::string& utf8, bool& ok) {
  std::u16string out;
  ok = true;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    const std::size_t len = c < 0x80       ? 1
                            : c >> 5 == 6  ? 2
                            : c >> 4 == 14 ? 3
                            : c >> 3 == 30 ? 4
                                           : 0;
    if (len == 0 || i + len > utf8.size()) {
      ok = false;
      return out;
    }
    char32_t cp = len == 1 ? c : c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) cp = cp << 6 | (utf8[i + k] & 0x3F);
    if (cp >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += len;
  }
  return out;
}

// The property list `data`, with `keys` looked up in its top-level
// dictionary, as the stand-in reads it (`present`: the keys it holds,
// whatever their values); false when it is none.
bool read_property_list(const std::string& d, Keys keys, Values values, KeyMask& present) {
  if (bplist_string_values(d, keys, values, present)) return true;
  for (auto& value : values) value.reset();
  present = 0;
  // The encoding: a byte-order mark, else a declaration at the very start.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(d[i]); };
  const std::size_t n = d.size();
  std::size_t skip = 0;
  unsigned width = 1;  // 1: UTF-8, or ISO-8859-1 when `latin1`
  bool big_endian = false, latin1 = false;
  if (n > 4 && byte(0) == 0 && byte(1) == 0 && byte(2) == 0xFE && byte(3) == 0xFF) {
    width = 4, big_endian = true, skip = 4;
  } else if (n > 4 && byte(0) == 0xFF && byte(1) == 0xFE && byte(2) == 0 && byte(3) == 0) {
    width = 4, skip = 4;
  } else if (n > 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
    skip = 3;
  } else if (n > 2 &&
             ((byte(0) == 0xFF && byte(1) == 0xFE) || (byte(0) == 0xFE && byte(1) == 0xFF))) {
    width = 2, big_endian = byte(0) == 0xFE, skip = 2;
  } else if (n > 2 && (byte(0) == 0 || byte(1) == 0)) {
    // UTF-16 without a mark: two bytes dropped, then a mark or big-endian.
    width = 2, big_endian = true, skip = 2;
    if (n > 3 && ((byte(2) == 0xFF && byte(3) == 0xFE) || (byte(2) == 0xFE && byte(3) == 0xFF))) {
      big_endian = byte(2) == 0xFE, skip = 4;
    }
  } else if (d.compare(0, 5, "<?xml") == 0) {
    for (std::size_t i = 5; i < n && d[i] != '?' && d[i] != '>'; ++i) {
      if (i + 9 >= n) return false;
      if (d.compare(i, 9, "encoding=") != 0) continue;
      const char quote = d[i + 9];
      const std::size_t close = d.find(quote, i + 10);
      if ((quote != '"' && quote != '\'') || close == std::string::npos) break;
      const std::string name = d.substr(i + 10, close - i - 10);
      if (name.size() == 5 && strncasecmp(name.c_str(), "utf", 3) == 0 && name.substr(3) == "-8")
        break;
      for (const char* other : {"US-ASCII", "ASCII", "ISO-8859-1", "ISO_8859-1", "Latin1"}) {
        latin1 = latin1 || strcasecmp(name.c_str(), other) == 0;
      }
      if (!latin1) return false;
      break;
    }
  }
  // The text as CoreFoundation's string holds it, in UTF-16 units.
  std::u16string units;
  bool ok = true;
  if (width == 1 && !latin1) {
    units = utf16_of(d.substr(skip), ok);
  } else {
    for (std::size_t i = skip; i + width <= n; i += width) {
      char32_t cp = 0;
      for (unsigned k = 0; k < width; ++k)
        cp |= char32_t{byte(i + (big_endian ? width - 1 - k : k))} << (8 * k);
      if (width == 4 && (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) return false;
      if (cp >= 0x10000) {
        units += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
        units += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        units += static_cast<char16_t>(cp);
      }
    }
  }
  // The XML parser reads UTF-8: the bytes as they are, or what converting
  // the string gives, up to its first unpaired surrogate.
  std::string xml = d.substr(skip);
  if (width != 1 || latin1) {
    xml.clear();
    for (std::size_t i = 0; i < units.size(); ++i) {
      char32_t cp = units[i];
      if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
          units[i + 1] <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++i] - 0xDC00);
      } else if (cp >= 0xD800 && cp <= 0xDFFF) {
        break;
      }
      append_utf8(xml, cp);
    }
  }
  if (xml_string_values(xml, keys, values, present)) return true;
  for (auto& value : values) value.reset();
  present = 0;
  return ok && old_style_string_values(units, keys, values, present);
}

// "key=value" and "key#digits" lines; \uXXXX in a value is one UTF-16 unit.
void parse_into(Obj* dict, const std::string& text) {
  std::size_t line_start = 0;
  while (line_start < text.size()) {
    std::size_t end = text.find('\n', line_start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(line_start, end - line_start);
    line_start = end + 1;
    const std::size_t sep = line.find_first_of("=#");
    if (sep == std::string::npos) continue;
    bool ok;
    const std::u16string key = utf16_of(line.substr(0, sep), ok);
    Obj* value = make(line[sep] == '=' ? Kind::string : Kind::number);
    std::string run;  // UTF-8 since the last escape
    for (std::size_t i = sep + 1; i < line.size(); ++i) {
      if (line.compare(i, 2, "\\u") == 0 && i + 6 <= line.size()) {
        value->units += utf16_of(run, ok);
        run.clear();
        value->units += static_cast<char16_t>(std::stoul(line.substr(i + 2, 4), nullptr, 16));
        i += 5;
      } else {
        run += line[i];
      }
    }
    value->units += utf16_of(run, ok);
    auto [at, inserted] = dict->entries.emplace(key, value);
    if (!inserted) {
      destroy(at->second);
      at->second = value;
    }
  }
}

// The value under `name` in `dict` as its document has it, or null.
Obj* entry_of(Obj* dict, const std::u16string& name) {
  if (const auto at = dict->entries.find(name); at != dict->entries.end()) return at->second;
  if (!dict->is_plist) return nullptr;
  std::string utf8;
  for (const char16_t unit : name) {
    if (unit >= 0x80) return nullptr;  // every key asked for here is ASCII
    utf8 += static_cast<char>(unit);
  }
  const std::string_view wanted[] = {utf8};
  std::optional<std::string> value;
  KeyMask present = 0;
  if (!read_property_list(dict->plist, wanted, std::span(&value, 1), present) || present == 0) {
    return nullptr;
  }
  // The portable parsers give strings only: any other value stands here as
  // a number, which is what the reader is asked to tell from a string.
  if (!value) {
    Obj* other = make(Kind::number);
    dict->entries.emplace(name, other);
    return other;
  }
  bool ok;
  Obj* string = make(Kind::string);
  string->units = utf16_of(*value, ok);
  dict->entries.emplace(name, string);
  return string;
}

// `text` as a new dictionary, or null, after one line on standard error
// naming `where`, when it is a property list that does not parse.
Obj* parse_dictionary(std::string text, const std::string& where) {
  Obj* dict = make(Kind::dictionary);
  if (KeyMask present = 0; read_property_list(text, {}, {}, present)) {
    dict->plist = std::move(text);
    dict->is_plist = true;
  } else if (own_format(text)) {
    parse_into(dict, text);
  } else {
    std::fprintf(stderr, "stand-in CoreFoundation: cannot parse the property list%s\n",
                 where.c_str());
    destroy(dict);
    return nullptr;
  }
  return dict;
}

}  // namespace

void CFRelease(CFTypeRef object) {
  Obj* o = obj(object);
  if (o->refs <= 0) std::abort();
  if (--o->refs == 0) destroy(o);
}

CFTypeID CFGetTypeID(CFTypeRef object) {
  switch (obj(object)->kind) {
    case Kind::string:
      return kStringTypeID;
    case Kind::dictionary:
      return kDictionaryTypeID;
    default:
      return 1;
  }
}

CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef, const UInt8* buffer,
                                                 CFIndex length, Boolean) {
  Obj* url = make(Kind::url);
  url->path.assign(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
  return ref<CFURLRef>(url);
}

CFBundleRef CFBundleCreate(CFAllocatorRef, CFURLRef url) {
  struct stat st;
  if (stat(obj(url)->path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
  Obj* bundle = make(Kind::bundle);
  bundle->path = obj(url)->path;
  return ref<CFBundleRef>(bundle);
}

CFDictionaryRef CFBundleGetInfoDictionary(CFBundleRef bundle_ref) {
  Obj* bundle = obj(bundle_ref);
  if (bundle->info != nullptr) return ref<CFDictionaryRef>(bundle->info);
  for (const std::string& path : info_paths(bundle->path)) {
    const int fd = open(path.c_str(), O_RDONLY);  // blocking, as CoreFoundation's is
    if (fd < 0) continue;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      continue;
    }
    std::string text;
    char buf[65536];
    for (ssize_t got; (got = read(fd, buf, sizeof buf)) > 0;)
      text.append(buf, static_cast<std::size_t>(got));
    close(fd);
    bundle->info = parse_dictionary(std::move(text), " at " + path);
    break;
  }
  // An empty dictionary when there is no file or it does not parse, as
  // CoreFoundation gives.
  if (bundle->info == nullptr) bundle->info = make(Kind::dictionary);
  bundle->info->bundle_info = true;
  return ref<CFDictionaryRef>(bundle->info);
}

CFDataRef CFDataCreate(CFAllocatorRef, const UInt8* bytes, CFIndex length) {
  Obj* data = make(Kind::data);
  data->bytes.assign(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
  return ref<CFDataRef>(data);
}

CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef, CFDataRef data, CFOptionFlags,
                                               CFPropertyListFormat*, CFErrorRef* error) {
  if (error != nullptr) std::abort();  // the reader asks for no error object
  return parse_dictionary(obj(data)->bytes, "");
}

CFTypeID CFDictionaryGetTypeID() { return kDictionaryTypeID; }

const void* CFDictionaryGetValue(CFDictionaryRef dictionary, const void* key) {
  Obj* dict = obj(dictionary);
  const std::u16string& name = obj(key)->units;
  // A bundle's Info dictionary has the value of "KEY-macos" under KEY.
  // The two keys whose override a build macro turns off keep their own:
  // the stand-in takes the build that turns it off.
  if (dict->bundle_info && name != u"CFBundleIdentifier" && name != u"CFBundleExecutable") {
    if (Obj* value = entry_of(dict, name + u"-macos")) return value;
  }
  return entry_of(dict, name);
}

CFTypeID CFStringGetTypeID() { return kStringTypeID; }

CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const UInt8* bytes, CFIndex length,
                                    CFStringEncoding encoding, Boolean) {
  if (encoding != kCFStringEncodingUTF8) std::abort();
  bool ok;
  std::u16string units = utf16_of(
      std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)), ok);
  if (!ok) return nullptr;
  Obj* s = make(Kind::string);
  s->units = std::move(units);
  return ref<CFStringRef>(s);
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef allocator, const char* text,
                                      CFStringEncoding encoding) {
  return CFStringCreateWithBytes(allocator, reinterpret_cast<const UInt8*>(text),
                                 static_cast<CFIndex>(std::strlen(text)), encoding, false);
}

CFIndex CFStringGetLength(CFStringRef string) {
  return static_cast<CFIndex>(obj(string)->units.size());
}

UniChar CFStringGetCharacterAtIndex(CFStringRef string, CFIndex index) {
  const Obj* s = obj(string);
  if (index < 0 || static_cast<std::size_t>(index) >= s->units.size()) std::abort();
  return s->units[static_cast<std::size_t>(index)];
}

CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding) {
  if (encoding != kCFStringEncodingUTF8) std::abort();
  return 3 * length;
}

Boolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex size,
                           CFStringEncoding encoding) {
  if (encoding != kCFStringEncodingUTF8) std::abort();
  const std::u16string& u = obj(string)->units;
  std::string out;
  for (std::size_t i = 0; i < u.size(); ++i) {
    char32_t cp = u[i];
    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 1 >= u.size() || u[i + 1] < 0xDC00 || u[i + 1] > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (u[++i] - 0xDC00);
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | cp >> 6);
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | cp >> 12);
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | cp >> 18);
      out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  if (static_cast<CFIndex>(out.size()) + 1 > size) return false;
  out.copy(buffer, out.size());
  buffer[out.size()] = '\0';
  return true;
}

namespace cf_fake {
long live_objects() { return g_live; }
}  // namespace cf_fake
