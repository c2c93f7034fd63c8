// The path policy: every bundle path is absolute, lies directly in the app
// directory and carries the name of its role.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "fail.h"
#include "moves/moves.h"

namespace role {
inline constexpr const char* kDest = "dest";
inline constexpr const char* kStaged = "staged";
inline constexpr const char* kBackup = "backup";
inline constexpr const char* kLeftover = "leftover";
}  // namespace role

// The installed bundle is named exactly one of these.
inline constexpr std::string_view kDestNames[] = {"Orvanta.app", "Orvanta Beta.app"};

// The hidden bundles are named by a prefix, a tag of tag characters
// (possibly none) and ".app".  A rollback sets the failed build aside under
// the leftover prefix followed by what follows the prefix in the backup's
// name (its tag and ".app"), so that the failed build of an update is found
// beside its backup.
inline constexpr char kStagedPrefix[] = ".Orvanta-next-";
inline constexpr char kBackupPrefix[] = ".Orvanta-previous-";
inline constexpr char kLeftoverPrefix[] = ".Orvanta-next-failed-";

namespace hidden_name {
// The tag characters: ASCII letters and digits, ".", "_" and "-".
constexpr bool is_tag_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}
}  // namespace hidden_name

// The same rules written as POSIX extended regular expressions, matched
// against the whole base name.  The program does not match with them (the C
// library builds an automaton for each, some 130 KB of fresh heap and half a
// millisecond in a process that lives a few milliseconds, for rules that
// take a dozen lines): they are what the tests and the name fuzz target
// hold the rules to, through the C library's regexec, and the checks below
// tie them to the names and prefixes.  The leftover uses the staged pattern.
inline constexpr const char* kDestPattern = "^(Orvanta|Orvanta Beta)\\.app$";
inline constexpr const char* kStagedPattern = "^\\.Orvanta-next-[A-Za-z0-9._-]*\\.app$";
inline constexpr const char* kBackupPattern = "^\\.Orvanta-previous-[A-Za-z0-9._-]*\\.app$";

// A role: the word its messages name it by, and the rule its base name
// follows: `prefix`, a tag and ".app" for a hidden bundle; for the installed
// one, no prefix and one of kDestNames.  `pattern` is the same rule as a
// regular expression.
struct Role {
  const char* name;
  const char* prefix;
  const char* pattern;
};
inline constexpr Role kDestRole{role::kDest, nullptr, kDestPattern};
inline constexpr Role kStagedRole{role::kStaged, kStagedPrefix, kStagedPattern};
inline constexpr Role kBackupRole{role::kBackup, kBackupPrefix, kBackupPattern};
// A failed build is set aside under a name of the staged rule.
inline constexpr Role kLeftoverRole{role::kLeftover, kStagedPrefix, kStagedPattern};

namespace hidden_name {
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

// Whether `pattern` is exactly "^(", the names without their ".app" joined by
// "|", and ")\\.app$": the pattern and the names say the same.  The names
// hold letters, digits and spaces only, which a pattern takes as they are.
template <std::size_t N>
consteval bool pattern_lists_names(std::string_view pattern, const std::string_view (&names)[N]) {
  constexpr std::string_view app = ".app";
  if (!pattern.starts_with("^(")) return false;
  pattern.remove_prefix(2);
  for (std::size_t i = 0; i < N; ++i) {
    if (i > 0) {
      if (!pattern.starts_with('|')) return false;
      pattern.remove_prefix(1);
    }
    std::string_view stem = names[i];
    if (!stem.ends_with(app)) return false;
    stem.remove_suffix(app.size());
    for (const char c : stem) {
      if (!(c == ' ' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
        return false;
    }
    if (!pattern.starts_with(stem)) return false;
    pattern.remove_prefix(stem.size());
  }
  return pattern == ")\\.app$";
}

static_assert(pattern_lists_names(kDestRole.pattern, kDestNames));
static_assert(hidden_name::pattern_matches_prefix(kStagedRole.pattern, kStagedRole.prefix));
static_assert(hidden_name::pattern_matches_prefix(kBackupRole.pattern, kBackupRole.prefix));
static_assert(hidden_name::pattern_matches_prefix(kLeftoverRole.pattern, kLeftoverRole.prefix));
// A leftover name, made with the leftover prefix, must pass the staged rule,
// which the policy holds it to.
static_assert(hidden_name::extends_with_tag(kLeftoverPrefix, kLeftoverRole.prefix));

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

// Whether `base_name` is a name of `role` (see Role).  Bytes compare as
// they are: case matters, and only the ASCII tag characters pass.
bool is_role_name(std::string_view base_name, const Role& role);
