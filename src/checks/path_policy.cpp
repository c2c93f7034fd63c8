#include "checks/path_policy.h"

#include <libgen.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>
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

  if (!is_role_name(base, role)) {
    return refusal("refusing %s path %s: not this updater's %s name", role_name, base, role_name);
  }
  return std::nullopt;
}

bool dir_part_is(const char* path, const DirIdentity& dir) {
  struct stat st;
  return stat(std::string(dir_part(path)).c_str(), &st) == 0 &&
         DirIdentity{narrow_dev(st.st_dev), static_cast<std::uint64_t>(st.st_ino)} == dir;
}

bool is_role_name(std::string_view base_name, const Role& role) {
  if (role.prefix == nullptr) {
    return std::find(std::begin(kDestNames), std::end(kDestNames), base_name) !=
           std::end(kDestNames);
  }
  constexpr std::string_view app = ".app";
  const std::string_view prefix = role.prefix;
  if (base_name.size() < prefix.size() + app.size()) return false;
  if (!base_name.starts_with(prefix) || !base_name.ends_with(app)) return false;
  const std::string_view tag =
      base_name.substr(prefix.size(), base_name.size() - prefix.size() - app.size());
  return std::all_of(tag.begin(), tag.end(), hidden_name::is_tag_char);
}
