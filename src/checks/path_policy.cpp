#include "checks/path_policy.h"

#include <libgen.h>
#include <regex.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "cli/fail.h"
#include "sizes.h"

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
  if (realpath(dir, resolved_dir) == nullptr)
    fail("cannot resolve %s directory %s: %s", role_name, dir, std::strerror(errno));

  char resolved_parent[PATH_MAX];
  if (realpath(parent, resolved_parent) == nullptr)
    fail("cannot resolve parent %s: %s", parent, std::strerror(errno));

  if (std::strcmp(resolved_dir, resolved_parent) != 0)
    fail("refusing %s path %s: outside the app directory %s", role_name, path, parent);

  switch (match_name(base, pattern)) {
    case NameMatch::match:
      return;
    case NameMatch::no_match:
      fail("refusing %s path %s: not this updater's %s name", role_name, base, role_name);
    case NameMatch::bad_pattern:
      fail("internal: bad pattern");
  }
}

NameMatch match_name(const char* base_name, const char* pattern) {
  // No REG_NEWLINE: with it, ^ and $ would also match around a newline inside
  // the name, and "x\nOrvanta.app" would pass as the installed bundle.
  regex_t re;
  if (regcomp(&re, pattern, REG_EXTENDED | REG_NOSUB) != 0) return NameMatch::bad_pattern;
  const int matched = regexec(&re, base_name, 0, nullptr, 0);
  regfree(&re);
  return matched == 0 ? NameMatch::match : NameMatch::no_match;
}
