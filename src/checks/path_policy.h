// The path policy: every bundle path is absolute, lies directly in the app
// directory and carries the name of its role.
#pragma once

namespace role {
inline constexpr const char* kDest = "dest";
inline constexpr const char* kStaged = "staged";
inline constexpr const char* kBackup = "backup";
inline constexpr const char* kLeftover = "leftover";
}  // namespace role

// Patterns are POSIX extended regular expressions matched against the whole
// base name.  The leftover uses the staged pattern.
inline constexpr const char* kDestPattern = "^(Orvanta|Orvanta Beta)\\.app$";
inline constexpr const char* kStagedPattern = "^\\.Orvanta-next-[A-Za-z0-9._-]*\\.app$";
inline constexpr const char* kBackupPattern = "^\\.Orvanta-previous-[A-Za-z0-9._-]*\\.app$";

// Returns only when `path` passes; otherwise fails naming the role.  `path`
// may be null (absent).  `parent` is any path leading to the app directory.
// The last component of `path` is never resolved or looked at on disk.
// A directory text is resolved once per process: later checks in the same
// run reuse what realpath gave for the same text.
void validate_name(const char* path, const char* parent, const char* role_name,
                   const char* pattern);

// realpath of `path` into `out` (PATH_MAX bytes), or null with errno set,
// answered from this run's earlier resolves of the same text where there
// was one; validate_name resolves through it too.
const char* resolve_once(const char* path, char* out);

enum class NameMatch { match, no_match, bad_pattern };

// Whether a base name matches a role's pattern, in the POSIX locale.  Each
// pattern is compiled once per process.
NameMatch match_name(const char* base_name, const char* pattern);
