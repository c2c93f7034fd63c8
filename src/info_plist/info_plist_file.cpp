#include "info_plist/info_plist_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string_view>

#include "info_plist/info_plist.h"

namespace {

int open_retrying(int dir_fd, const char* name, int flags) {
  int fd;
  do {
    fd = openat(dir_fd, name, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void close_keeping_errno(int fd) {
  const int saved = errno;
  close(fd);
  errno = saved;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) {
             return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
           };
           return lower(x) == lower(y);
         });
}

// The names in `dir` (not "." or ".."), sorted so that among names
// differing only in case the same one is always chosen.  False when the
// listing failed part-way.
bool sorted_names(DIR* dir, std::vector<std::string>& names) {
  errno = 0;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const bool complete = errno == 0;
  std::sort(names.begin(), names.end());
  return complete;
}

bool is_directory_at(int dir_fd, const std::string& name) {
  struct stat st;
  return fstatat(dir_fd, name.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
}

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

DIR* open_dir_at(int dir_fd, const char* name) {
  const int fd = open_retrying(dir_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) close_keeping_errno(fd);
  return dir;
}

// The folder that holds the Info dictionary's files, open for listing them
// and for opening them, and its path relative to the bundle ("" for the
// bundle itself).  `dir` is null when there is none to read; errno is then
// the bundle's own error when the bundle cannot be opened, else ENOENT.
struct Folder {
  DIR* dir = nullptr;
  std::string relative;
};

Folder open_folder(const char* bundle_path) {
  static constexpr std::string_view kFolders[] = {"Contents", "Resources", "Support Files"};

  // The usual bundle in one open: Contents/ spelt exactly.  When that
  // fails, the walk below decides, Contents/ included.
  const std::string contents = std::string(bundle_path) + "/Contents";
  if (DIR* dir = opendir(contents.c_str())) return {dir, "Contents"};

  DIR* bundle = open_dir_at(AT_FDCWD, bundle_path);
  if (bundle == nullptr) return {};
  const int bundle_fd = dirfd(bundle);

  // The folder: every exact spelling before any other spelling.
  std::string folder;
  for (const std::string_view name : kFolders) {
    if (is_directory_at(bundle_fd, std::string(name))) {
      folder = name;
      break;
    }
  }
  if (folder.empty()) {
    std::vector<std::string> root;
    sorted_names(bundle, root);
    for (std::size_t i = 0; folder.empty() && i < std::size(kFolders); ++i) {
      folder = find_ignoring_case(
          root, kFolders[i], [&](const std::string& n) { return is_directory_at(bundle_fd, n); });
    }
  }
  if (folder.empty()) {
    rewinddir(bundle);  // to be listed again for the files
    return {bundle, ""};
  }
  DIR* dir = open_dir_at(bundle_fd, folder.c_str());
  closedir(bundle);
  if (dir == nullptr) {
    errno = ENOENT;
    return {};
  }
  return {dir, folder};
}

// The Info dictionary's files in `folder`, in the order they are tried, as
// names in the folder: each spelt exactly or else in any case.  One listing
// answers for every name; a folder that cannot be listed is searched by the
// exact names alone.
std::vector<std::string> files_in(const Folder& folder) {
  static constexpr std::string_view kFiles[] = {"Info-macos.plist", "Info.plist"};
  std::vector<std::string> names;
  const bool listed = sorted_names(folder.dir, names);
  std::vector<std::string> files;
  for (const std::string_view file : kFiles) {
    std::string name(file);
    const bool exact = listed ? std::binary_search(names.begin(), names.end(), name)
                              : exists_at(dirfd(folder.dir), name);
    if (!exact) name = find_ignoring_case(names, file, [](const std::string&) { return true; });
    if (!name.empty()) files.push_back(name);
  }
  return files;
}

int open_checked(int dir_fd, const std::string& relative, std::size_t& size) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.  (For a regular
  // file it changes nothing.)
  const int fd =
      open_retrying(dir_fd, relative.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;

  struct stat st;
  int error = 0;
  if (fstat(fd, &st) != 0) {
    error = errno;
  } else if (!S_ISREG(st.st_mode)) {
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
  const Folder folder = open_folder(bundle_path);
  if (folder.dir == nullptr) return {};
  std::vector<std::string> candidates = files_in(folder);
  closedir(folder.dir);
  if (!folder.relative.empty()) {
    for (std::string& candidate : candidates) candidate = folder.relative + "/" + candidate;
  }
  return candidates;
}

bool info_plist_candidates_pass_checks(const char* bundle_path) {
  const Folder folder = open_folder(bundle_path);
  if (folder.dir == nullptr) return true;  // nothing there for anyone to read
  bool pass = true;
  for (const std::string& name : files_in(folder)) {
    std::size_t size = 0;
    const int fd = open_checked(dirfd(folder.dir), name, size);
    if (fd < 0 && errno == ENOENT) continue;
    if (fd < 0) {
      pass = false;
      break;
    }
    close(fd);
  }
  closedir(folder.dir);
  return pass;
}

int info_plist_open(const char* bundle_path, std::size_t& size) {
  const Folder folder = open_folder(bundle_path);
  if (folder.dir == nullptr) return -1;
  const std::vector<std::string> files = files_in(folder);
  int fd = -1;
  if (files.empty()) {
    errno = ENOENT;
  } else {
    fd = open_checked(dirfd(folder.dir), files.front(), size);
  }
  const int saved = errno;
  closedir(folder.dir);
  errno = saved;
  return fd;
}
