#include "checks/path_policy.h"

#include <libgen.h>
#include <regex.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fail.h"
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

// Each pattern compiled once per process: compiling costs far more than
// matching (the fuzzer matches millions of names), and a step matches up to
// four names.  The patterns are the policy's few constants, so a handful of
// entries holds them all; another pattern is compiled for its match alone.
struct Compiled {
  std::string pattern;
  regex_t re;
};
constexpr std::size_t kCompiledMax = 4;
Compiled compiled_cache[kCompiledMax];
std::size_t compiled_count = 0;

}  // namespace

void validate_name(const char* path, const char* parent, const char* role_name,
                   const char* pattern) {
  if (path == nullptr || path[0] != '/') fail("refusing %s path: not absolute", role_name);

  // The base name and directory part are taken from fixed-size copies.  A
  // path that does not fit would be checked under a cut name while the moves
  // use the whole one, so it is refused before anything else looks at it.
  const std::size_t length = std::strlen(path);
  if (length >= kPathMax) fail("refusing %s path: too long", role_name);

  // basename and dirname may write into their argument: each gets a copy.
  char base_buf[kPathMax];
  std::memcpy(base_buf, path, length + 1);
  const char* base = basename(base_buf);

  char dir_buf[kPathMax];
  std::memcpy(dir_buf, path, length + 1);
  const char* dir = dirname(dir_buf);

  char resolved_dir[PATH_MAX];
  if (resolve_once(dir, resolved_dir) == nullptr)
    fail("cannot resolve %s directory %s: %s", role_name, dir, std::strerror(errno));

  char resolved_parent[PATH_MAX];
  if (resolve_once(parent, resolved_parent) == nullptr)
    fail("cannot resolve parent %s: %s", parent, std::strerror(errno));

  if (std::strcmp(resolved_dir, resolved_parent) != 0)
    fail("refusing %s path %s: outside the app directory %s", role_name, path, parent);

  switch (match_name(base, pattern)) {
    case NameMatch::match:
      return;
    case NameMatch::no_match:
      fail("refusing %s path %s: not this updater's %s name", role_name, base, role_name);
    case NameMatch::bad_pattern:
      bug("bad pattern %s", pattern);
  }
}

NameMatch match_name(const char* base_name, const char* pattern) {
  regex_t* re = nullptr;
  for (std::size_t i = 0; i < compiled_count && re == nullptr; ++i) {
    if (compiled_cache[i].pattern == pattern) re = &compiled_cache[i].re;
  }
  regex_t uncached;
  if (re == nullptr) {
    re = compiled_count < kCompiledMax ? &compiled_cache[compiled_count].re : &uncached;
    // No REG_NEWLINE: with it, ^ and $ would also match around a newline
    // inside the name, and "x\nOrvanta.app" would pass as the installed
    // bundle.
    if (regcomp(re, pattern, REG_EXTENDED | REG_NOSUB) != 0) return NameMatch::bad_pattern;
    if (re != &uncached) compiled_cache[compiled_count++].pattern = pattern;
  }
  const int matched = regexec(re, base_name, 0, nullptr, 0);
  if (re == &uncached) regfree(re);
  return matched == 0 ? NameMatch::match : NameMatch::no_match;
}
