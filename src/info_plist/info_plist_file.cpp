#include "info_plist/info_plist_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "info_plist/info_plist.h"
#include "info_plist/info_plist_readers.h"
#include "platform/io.h"

namespace {

void close_keeping_errno(int fd) {
  const int saved = errno;
  close(fd);
  errno = saved;
}

// `name` inside the bundle `bundle` ("" for the directory itself).
std::string inside(const char* bundle, std::string_view name) {
  if (*bundle == '\0') return std::string(name);
  std::string path(bundle);
  path += '/';
  path += name;
  return path;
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
    if (equals_ignore_case(name, wanted) && accept(name)) return name;
  }
  return "";
}

DIR* open_dir_at(int dir_fd, const std::string& name) {
  const int fd = open_at(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) close_keeping_errno(fd);
  return dir;
}

// The folder that holds the Info dictionary's files, open for listing them
// and for opening them.  Null when there is none to read; errno is then
// the bundle's own error when the bundle cannot be opened, else ENOENT.
DIR* open_folder(int dir_fd, const char* bundle) {
  static constexpr std::string_view kFolders[] = {"Contents", "Resources", "Support Files"};

  // The usual bundle in one open: Contents/ spelt exactly.  When that
  // fails, the walk below decides, Contents/ included.
  if (DIR* dir = open_dir_at(dir_fd, inside(bundle, "Contents"))) return dir;

  DIR* root = open_dir_at(dir_fd, *bundle == '\0' ? "." : bundle);
  if (root == nullptr) return nullptr;
  const int root_fd = dirfd(root);

  // The folder: every exact spelling before any other spelling.
  std::string folder;
  for (const std::string_view name : kFolders) {
    if (is_directory_at(root_fd, std::string(name))) {
      folder = name;
      break;
    }
  }
  if (folder.empty()) {
    std::vector<std::string> names;
    sorted_names(root, names);
    for (std::size_t i = 0; folder.empty() && i < std::size(kFolders); ++i) {
      folder = find_ignoring_case(
          names, kFolders[i], [&](const std::string& n) { return is_directory_at(root_fd, n); });
    }
  }
  if (folder.empty()) {
    rewinddir(root);  // to be listed again for the files
    return root;
  }
  DIR* dir = open_dir_at(root_fd, folder);
  closedir(root);
  if (dir == nullptr) errno = ENOENT;
  return dir;
}

// The Info dictionary's files in `folder`, in the order they are tried, as
// names in the folder: each spelt exactly or else in any case.  One listing
// answers for every name; a folder that cannot be listed is searched by the
// exact names alone.
std::vector<std::string> files_in(DIR* folder) {
  static constexpr std::string_view kFiles[] = {"Info-macos.plist", "Info.plist"};
  std::vector<std::string> names;
  const bool listed = sorted_names(folder, names);
  std::vector<std::string> files;
  for (const std::string_view file : kFiles) {
    std::string name(file);
    const bool exact = listed ? std::binary_search(names.begin(), names.end(), name)
                              : exists_at(dirfd(folder), name);
    if (!exact) name = find_ignoring_case(names, file, [](const std::string&) { return true; });
    if (!name.empty()) files.push_back(name);
  }
  return files;
}

// `name` in the directory open at `dir_fd`, opened for reading if it is a
// regular file of at most kInfoPlistMaxBytes; `size` receives its size.
int open_checked(int dir_fd, const std::string& name, std::size_t& size) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.  (For a regular
  // file it changes nothing.)
  const int fd = open_at(dir_fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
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

// The whole of the file open at `fd`, `size` bytes long when it was
// checked.  A file that grew while being read is being written, and a
// half-written file is no answer.
InfoPlistBytes read_whole(int fd, std::size_t size) {
  // One byte more than the file should hold: filling it means the file grew
  // while being read.  Left uninitialised on purpose: every byte used is
  // read from the file.
  std::unique_ptr<char[]> data(new char[size + 1]);
  // A regular file gives what it holds in one read; the size it had when
  // it was opened, read in full and no more, is the whole of it, so no
  // second read is spent on finding the end.
  const ssize_t got = read_all(fd, data.get(), size + 1, size);
  if (got < 0) return {};
  if (static_cast<std::size_t>(got) > size) {
    errno = EAGAIN;
    return {};
  }
  return {std::move(data), static_cast<std::size_t>(got)};
}

}  // namespace

InfoPlistBytes info_plist_read_at(int dir_fd, const char* bundle) {
  DIR* folder = open_folder(dir_fd, bundle);
  if (folder == nullptr) return {};
  const std::vector<std::string> files = files_in(folder);
  InfoPlistBytes bytes;
  if (files.empty()) {
    errno = ENOENT;
  } else {
    std::size_t size = 0;
    const int fd = open_checked(dirfd(folder), files.front(), size);
    if (fd >= 0) {
      // Read from the descriptor that was checked: what is read is what
      // passed.
      bytes = read_whole(fd, size);
      close_keeping_errno(fd);
    }
  }
  const int saved = errno;
  closedir(folder);
  errno = saved;
  return bytes;
}
