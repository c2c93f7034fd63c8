#include "checks/journal_placement.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "checks/dir_identity.h"
#include "platform/durable.h"

std::optional<Refusal> journal_inside_bundle(const char* journal_path, const char* dest,
                                             const char* staged, const char* backup) {
  char resolved[PATH_MAX];
  if (realpath(std::string(dir_part(journal_path)).c_str(), resolved) == nullptr) {
    return std::nullopt;
  }
  struct Bundle {
    const char* path;
    DirIdentity id;
    bool found;
  } bundles[] = {{dest, {}, false}, {staged, {}, false}, {backup, {}, false}};
  for (Bundle& b : bundles) b.found = b.path != nullptr && probe_path(b.path, b.id) == 0;
  // From the journal's directory up to the root; the resolved path has no
  // links, so each step up is the directory that holds the one before.
  for (std::string at = resolved;; at = std::string(dir_part(at))) {
    struct stat st;
    if (lstat(at.c_str(), &st) == 0) {
      for (const Bundle& b : bundles) {
        if (b.found && narrow_dev(st.st_dev) == b.id.dev &&
            static_cast<std::uint64_t>(st.st_ino) == b.id.ino) {
          return refusal("refusing journal %s: it lies inside the bundle at %s", journal_path,
                         b.path);
        }
      }
    }
    if (at == "/") break;
  }
  return std::nullopt;
}
