/*
 * Locates a bundle's property list and opens it for reading. A folder is chosen first, then up to
 * two file names are looked up in it, which gives paths relative to the bundle in order of
 * preference. Each public call opens the bundle directory once and resolves everything from that
 * descriptor, so renaming the bundle during a call cannot mix two bundles. The caller owns a
 * returned descriptor.
 */
#include "checks/info_plist_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string_view>

#include "checks/info_plist.h"

namespace {

int open_retrying(int dir_fd, const char* name, int flags) {
  int fd;
  do {
    fd = openat(dir_fd, name, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// close may overwrite errno, which still has to carry the reason an open was refused.
void close_keeping_errno(int fd) {
  const int saved = errno;
  close(fd);
  errno = saved;
}

// Folds ASCII letters only, whatever the locale; all other bytes must match exactly.
bool same_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) {
             return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
           };
           return lower(x) == lower(y);
         });
}

// The names in the directory `dir_fd`, sorted so that among names differing
// only in case the same one is always chosen; empty when it cannot be listed.
std::vector<std::string> sorted_entries(int dir_fd) {
  std::vector<std::string> names;
  // closedir closes the descriptor it was given, so the listing gets its own and dir_fd stays open
  // for the caller.
  const int copy = open_retrying(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return names;
  DIR* dir = fdopendir(copy);
  if (dir == nullptr) {
    close(copy);
    return names;
  }
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// Follows symbolic links, so a link to a directory counts as a folder.
bool is_directory_at(int dir_fd, const std::string& name) {
  struct stat st;
  return fstatat(dir_fd, name.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
}

// Does not follow links: even a dangling link counts as present and keeps its exact spelling from
// being replaced by another.
bool exists_at(int dir_fd, const std::string& name) {
  struct stat st;
  return fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The entry of `entries` spelt `wanted` regardless of case that `accept`
// takes, or "".
template <typename Accept>
std::string find_ignoring_case(const std::vector<std::string>& entries, std::string_view wanted,
                               Accept accept) {
  for (const std::string& name : entries) {
    if (same_ignoring_case(name, wanted) && accept(name)) return name;
  }
  return "";
}

std::vector<std::string> candidates_at(int bundle_fd) {
  static constexpr std::string_view kFolders[] = {"Contents", "Resources", "Support Files"};
  static constexpr std::string_view kFiles[] = {"Info-macos.plist", "Info.plist"};

  // The folder: every exact spelling before any other spelling.
  std::string folder;
  bool found = false;
  for (const std::string_view name : kFolders) {
    if (is_directory_at(bundle_fd, std::string(name))) {
      folder = name;
      found = true;
      break;
    }
  }
  const std::vector<std::string> root =
      found ? std::vector<std::string>() : sorted_entries(bundle_fd);
  // The order of kFolders decides here, not that of the listing: with "RESOURCES" and "contents"
  // present, "contents" is taken.
  for (std::size_t i = 0; !found && i < std::size(kFolders); ++i) {
    folder = find_ignoring_case(
        root, kFolders[i], [&](const std::string& n) { return is_directory_at(bundle_fd, n); });
    found = !folder.empty();
  }

  int folder_fd = bundle_fd;
  if (found) {
    folder_fd = open_retrying(bundle_fd, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // An unopenable folder ends the search; the bundle's root is not tried instead.
    if (folder_fd < 0) return {};
  }
  std::vector<std::string> candidates;
  std::vector<std::string> entries;
  bool listed = false;
  for (const std::string_view file : kFiles) {
    std::string name(file);
    if (!exists_at(folder_fd, name)) {
      if (!listed) {
        // Without a folder, folder_fd is the bundle itself, so a listing already in root is
        // reused.
        entries = found || root.empty() ? sorted_entries(folder_fd) : root;
        listed = true;
      }
      // Byte order settles ties: of "info.plist" and "INFO.plist", the latter sorts first and is
      // taken.
      name = find_ignoring_case(entries, file, [](const std::string&) { return true; });
    }
    if (!name.empty()) candidates.push_back(found ? folder + "/" + name : name);
  }
  // Without a folder this is the caller's own descriptor, which must stay open.
  if (folder_fd != bundle_fd) close(folder_fd);
  return candidates;
}

int open_bundle_dir(const char* bundle_path) {
  return open_retrying(AT_FDCWD, bundle_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Type and size are checked on the open descriptor, so replacing the name afterwards changes
// nothing. `size` is written only on success.
int open_checked(int bundle_fd, const std::string& relative, std::size_t& size) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.  (For a regular
  // file it changes nothing.)
  const int fd =
      open_retrying(bundle_fd, relative.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;

  struct stat st;
  int error = 0;
  if (fstat(fd, &st) != 0) {
    error = errno;
  } else if (!S_ISREG(st.st_mode)) {
    // The limit is inclusive: 16777216 bytes pass, one more gives EFBIG.
    error = EINVAL;
  } else if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > kInfoPlistMaxBytes) {
    error = EFBIG;
  }
  if (error != 0) {
    close(fd);
    errno = error;
    return -1;
  }
  size = static_cast<std::size_t>(st.st_size);
  return fd;
}

}  // namespace

std::vector<std::string> info_plist_candidates(const char* bundle_path) {
  const int bundle_fd = open_bundle_dir(bundle_path);
  if (bundle_fd < 0) return {};
  std::vector<std::string> candidates = candidates_at(bundle_fd);
  close(bundle_fd);
  return candidates;
}

int info_plist_open_candidate(const char* bundle_path, const std::string& relative,
                              std::size_t& size) {
  const int bundle_fd = open_bundle_dir(bundle_path);
  if (bundle_fd < 0) return -1;
  const int fd = open_checked(bundle_fd, relative, size);
  close_keeping_errno(bundle_fd);
  return fd;
}

int info_plist_open(const char* bundle_path, std::size_t& size) {
  const int bundle_fd = open_bundle_dir(bundle_path);
  if (bundle_fd < 0) return -1;
  const std::vector<std::string> candidates = candidates_at(bundle_fd);
  int fd = -1;
  if (candidates.empty()) {
    errno = ENOENT;
  } else {
    // Only the first candidate is tried; if it is refused, the call fails even when a second
    // exists.
    fd = open_checked(bundle_fd, candidates.front(), size);
  }
  close_keeping_errno(bundle_fd);
  return fd;
}
