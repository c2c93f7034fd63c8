#include "checks/path_policy.h"

#include <libgen.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fail.h"
#include "platform/durable.h"
#include "sizes.h"

namespace {

// What realpath gave for a text earlier in this run.  Each step checks up to
// four names against one app directory, and the directory parts of those
// names are usually the same text as each other and as the parent; without
// this, every check would resolve the same directories again, one readlink
// per component each time.  A run lasts milliseconds and checks its names
// together, so an answer stays good for the run.  Failures are not kept:
// they end the run.
struct Resolved {
  std::string text;
  std::string resolved;
};
constexpr std::size_t kResolvedMax = 8;
Resolved resolved_cache[kResolvedMax];
std::size_t resolved_count = 0;

void remember(const char* text, const char* resolved) {
  for (std::size_t i = 0; i < resolved_count; ++i) {
    if (resolved_cache[i].text == text) return;
  }
  if (resolved_count == kResolvedMax) return;
  resolved_cache[resolved_count++] = {text, resolved};
}

}  // namespace

const char* resolve_once(const char* path, char* out) {
  for (std::size_t i = 0; i < resolved_count; ++i) {
    if (resolved_cache[i].text == path) {
      std::memcpy(out, resolved_cache[i].resolved.c_str(), resolved_cache[i].resolved.size() + 1);
      return out;
    }
  }
  if (realpath(path, out) == nullptr) return nullptr;
  remember(path, out);
  // A resolved path resolves to itself: prepare passes the app directory it
  // resolved as the parent, and later steps the recorded one.
  remember(out, out);
  return out;
}

namespace {

// The names are matched by a small matcher of the few forms of POSIX
// extended regular expressions that the policy's patterns are written in,
// not by regcomp and regexec: the C library builds an automaton for every
// pattern, some 130 KB of fresh heap and half a millisecond in a process
// that lives a few milliseconds, for three fixed texts.  The forms: the
// pattern is anchored at both ends ("^" first, "$" last); between them come
// ordinary characters, a special character escaped with "\\", a bracket
// expression of single characters and ranges ("[A-Za-z0-9._-]"), either of
// those followed by "*", and a group of literal alternatives
// ("(Orvanta|Orvanta Beta)").  Anything else is refused as a bad pattern
// rather than guessed at.  Characters compare as bytes, which is what the
// POSIX locale does: ranges are ASCII ranges and case matters.

constexpr std::string_view kSpecial = "^$.[]()|*+?{}\\";

bool ordinary(char c) { return c != '\0' && kSpecial.find(c) == std::string_view::npos; }

// Past the one literal character at `p` (ordinary or escaped), or null.
const char* literal_end(const char* p) {
  if (*p == '\\')
    return p[1] != '\0' && kSpecial.find(p[1]) != std::string_view::npos ? p + 2 : nullptr;
  return ordinary(*p) ? p + 1 : nullptr;
}

// Past the bracket expression that opens at `p`, or null.  Only characters
// and ranges; no negation and no classes.  A "-" first or last stands for
// itself, as in "[A-Za-z0-9._-]".
const char* bracket_end(const char* p) {
  ++p;
  const auto byte = [](char x) { return static_cast<unsigned char>(x); };
  if (*p == ']' || *p == '^') return nullptr;
  while (*p != ']') {
    if (*p == '\0' || *p == '[' || *p == '\\') return nullptr;
    if (p[1] == '-' && p[2] != ']') {
      const char last = p[2];
      if (last == '\0' || last == '[' || last == '\\' || byte(last) < byte(*p)) return nullptr;
      p += 3;
    } else {
      ++p;
    }
  }
  return p + 1;
}

// Past the group of literal alternatives that opens at `p`, or null.
const char* group_end(const char* p) {
  do {
    ++p;                                         // the "(" or a "|"
    if (*p == '|' || *p == ')') return nullptr;  // an empty alternative
    while (*p != '|' && *p != ')') {
      p = literal_end(p);
      if (p == nullptr) return nullptr;
    }
  } while (*p == '|');
  return p + 1;
}

// Past the element that starts at `p` (not counting a "*" after it), or null.
const char* element_end(const char* p) {
  if (*p == '[') return bracket_end(p);
  if (*p == '(') return group_end(p);
  return literal_end(p);
}

bool supported(const char* pattern) {
  if (*pattern != '^') return false;
  const char* p = pattern + 1;
  while (!(p[0] == '$' && p[1] == '\0')) {
    const char* end = element_end(p);
    if (end == nullptr) return false;
    if (*end == '*') {
      if (*p == '(') return false;
      ++end;
    }
    p = end;
  }
  return true;
}

// Whether the one-character element at `p` (a literal or a bracket
// expression) takes `c`.
bool takes(const char* p, char c) {
  const auto byte = [](char x) { return static_cast<unsigned char>(x); };
  if (*p == '\\') return c == p[1];
  if (*p != '[') return c == *p;
  for (++p; *p != ']';) {
    if (p[1] == '-' && p[2] != ']') {
      if (byte(c) >= byte(p[0]) && byte(c) <= byte(p[2])) return true;
      p += 3;
    } else {
      if (c == *p) return true;
      ++p;
    }
  }
  return false;
}

// Whether the rest of a supported pattern, from `p`, matches all of `s`.
// Each "*" backtracks over what it took; the policy's patterns hold one at
// most, so a name costs at most the square of its length.
bool matches(const char* p, const char* s) {
  if (p[0] == '$' && p[1] == '\0') return *s == '\0';
  const char* end = element_end(p);
  if (*p == '(') {
    // Each alternative in turn: its literals against the start of `s`.
    for (const char* alt = p + 1; alt < end; ++alt) {  // ++alt: past "|" or ")"
      const char* t = s;
      for (; *alt != '|' && *alt != ')'; alt = literal_end(alt)) {
        if (t != nullptr) t = *t != '\0' && takes(alt, *t) ? t + 1 : nullptr;
      }
      if (t != nullptr && matches(end, t)) return true;
    }
    return false;
  }
  if (*end == '*') {
    std::size_t taken = 0;
    while (s[taken] != '\0' && takes(p, s[taken])) ++taken;
    for (std::size_t k = taken + 1; k-- > 0;) {
      if (matches(end + 1, s + k)) return true;
    }
    return false;
  }
  return *s != '\0' && takes(p, *s) && matches(end, s + 1);
}

}  // namespace

std::optional<Refusal> validate_name(const char* path, const char* parent, const Role& role) {
  const char* role_name = role.name;
  if (path == nullptr || path[0] != '/')
    return refusal("refusing %s path: not absolute", role_name);

  // The base name and directory part are taken from fixed-size copies.  A
  // path that does not fit would be checked under a cut name while the moves
  // use the whole one, so it is refused before anything else looks at it.
  const std::size_t length = std::strlen(path);
  if (length >= kPathMax) return refusal("refusing %s path: too long", role_name);

  // basename and dirname may write into their argument: each gets a copy.
  char base_buf[kPathMax];
  std::memcpy(base_buf, path, length + 1);
  const char* base = basename(base_buf);

  char dir_buf[kPathMax];
  std::memcpy(dir_buf, path, length + 1);
  const char* dir = dirname(dir_buf);

  char resolved_dir[PATH_MAX];
  if (resolve_once(dir, resolved_dir) == nullptr) {
    return refusal("cannot resolve %s directory %s: %s", role_name, dir, std::strerror(errno));
  }

  char resolved_parent[PATH_MAX];
  if (resolve_once(parent, resolved_parent) == nullptr) {
    return refusal("cannot resolve parent %s: %s", parent, std::strerror(errno));
  }

  if (std::strcmp(resolved_dir, resolved_parent) != 0) {
    return refusal("refusing %s path %s: outside the app directory %s", role_name, path, parent);
  }

  switch (match_name(base, role.pattern)) {
    case NameMatch::match:
      return std::nullopt;
    case NameMatch::no_match:
      return refusal("refusing %s path %s: not this updater's %s name", role_name, base, role_name);
    case NameMatch::bad_pattern:
      break;
  }
  bug("bad pattern %s", role.pattern);
}

bool dir_part_is(const char* path, const DirIdentity& dir) {
  struct stat st;
  return stat(std::string(dir_part(path)).c_str(), &st) == 0 &&
         DirIdentity{narrow_dev(st.st_dev), static_cast<std::uint64_t>(st.st_ino)} == dir;
}

NameMatch match_name(const char* base_name, const char* pattern) {
  if (!supported(pattern)) return NameMatch::bad_pattern;
  return matches(pattern + 1, base_name) ? NameMatch::match : NameMatch::no_match;
}
