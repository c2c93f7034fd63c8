// The path policy: every bundle path is absolute, lies directly in the app
// directory and carries the name of its role.
#pragma once

#include <optional>

#include "fail.h"
#include "moves/moves.h"

namespace role {
inline constexpr const char* kDest = "dest";
inline constexpr const char* kStaged = "staged";
inline constexpr const char* kBackup = "backup";
inline constexpr const char* kLeftover = "leftover";
}  // namespace role

// The hidden bundles are named by a prefix, a tag and ".app".  A rollback
// sets the failed build aside under the leftover prefix followed by what
// follows the prefix in the backup's name (its tag and ".app"), so that the
// failed build of an update is found beside its backup.
inline constexpr char kStagedPrefix[] = ".Orvanta-next-";
inline constexpr char kBackupPrefix[] = ".Orvanta-previous-";
inline constexpr char kLeftoverPrefix[] = ".Orvanta-next-failed-";

// Patterns are POSIX extended regular expressions matched against the whole
// base name.  The leftover uses the staged pattern.
inline constexpr const char* kDestPattern = "^(Orvanta|Orvanta Beta)\\.app$";
inline constexpr const char* kStagedPattern = "^\\.Orvanta-next-[A-Za-z0-9._-]*\\.app$";
inline constexpr const char* kBackupPattern = "^\\.Orvanta-previous-[A-Za-z0-9._-]*\\.app$";

namespace hidden_name {
inline constexpr char kTagChars[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-";

consteval bool is_tag_char(char c) {
  for (const char* t = kTagChars; *t != '\0'; ++t) {
    if (*t == c) return true;
  }
  return false;
}

// Whether `pattern` is exactly "^", `prefix` with its dots escaped, the tag
// and ".app": the pattern and the prefix a name is built from say the same.
consteval bool pattern_matches_prefix(const char* pattern, const char* prefix) {
  if (*pattern++ != '^') return false;
  for (; *prefix != '\0'; ++prefix) {
    if (*prefix == '.' && *pattern++ != '\\') return false;
    if (*pattern++ != *prefix) return false;
  }
  const char* rest = "[A-Za-z0-9._-]*\\.app$";
  for (; *rest != '\0'; ++rest, ++pattern) {
    if (*pattern != *rest) return false;
  }
  return *pattern == '\0';
}

// Whether `text` begins with `prefix` and the rest is tag characters.
consteval bool extends_with_tag(const char* text, const char* prefix) {
  for (; *prefix != '\0'; ++prefix, ++text) {
    if (*text != *prefix) return false;
  }
  for (; *text != '\0'; ++text) {
    if (!is_tag_char(*text)) return false;
  }
  return true;
}
}  // namespace hidden_name

static_assert(hidden_name::pattern_matches_prefix(kStagedPattern, kStagedPrefix));
static_assert(hidden_name::pattern_matches_prefix(kBackupPattern, kBackupPrefix));
// A leftover name must pass the staged pattern, which the policy holds it to.
static_assert(hidden_name::extends_with_tag(kLeftoverPrefix, kStagedPrefix));

// A role: the word its messages name it by and the pattern its base name
// must match.
struct Role {
  const char* name;
  const char* pattern;
};
inline constexpr Role kDestRole{role::kDest, kDestPattern};
inline constexpr Role kStagedRole{role::kStaged, kStagedPattern};
inline constexpr Role kBackupRole{role::kBackup, kBackupPattern};
// A failed build is set aside under a name of the staged pattern.
inline constexpr Role kLeftoverRole{role::kLeftover, kStagedPattern};

// None when `path` passes; otherwise the refusal naming the role.  `path`
// may be null (absent).  `parent` is any path leading to the app directory.
// The last component of `path` is never resolved or looked at on disk.
// A directory text is resolved once per process: later checks in the same
// run reuse what realpath gave for the same text.
[[nodiscard]] std::optional<Refusal> validate_name(const char* path, const char* parent,
                                                   const Role& role);

// Whether the directory part of `path` (symbolic links followed, as the
// policy's resolve follows them) is now the directory `dir`: a run checks
// each name's directory against the app directory it has opened, so that a
// link changed after the policy's resolve cannot take the run elsewhere.
bool dir_part_is(const char* path, const DirIdentity& dir);

// realpath of `path` into `out` (PATH_MAX bytes), or null with errno set,
// answered from this run's earlier resolves of the same text where there
// was one; validate_name resolves through it too.
const char* resolve_once(const char* path, char* out);

enum class NameMatch { match, no_match, bad_pattern };

// Whether a base name matches a role's pattern, as regexec would in the
// POSIX locale with REG_EXTENDED.  Only the forms the policy's patterns are
// written in are understood (see path_policy.cpp); any other pattern is
// bad_pattern.
NameMatch match_name(const char* base_name, const char* pattern);
