#include "info_plist/info_plist_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

#include "info_plist/info_plist.h"
#include "info_plist/info_plist_readers.h"
#include "platform/io.h"

namespace {

// `name` inside the directory `dir`, a path relative to the descriptor the
// lookup works from ("" for that directory itself).
std::string inside(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (!path.empty()) path += '/';
  path += name;
  return path;
}

bool is_folder_entry(mode_t mode) { return S_ISDIR(mode) || S_ISLNK(mode); }

// What one listing of the bundle directory says of its layout.  An entry
// counts when it is a directory or a symbolic link of any kind, even one
// that leads nowhere, as the type the listing gives: the folder names in
// any letter case, Wrapper spelt exactly, and WrappedBundle spelt exactly
// when it is a link.
struct Root {
  bool contents = false;
  bool resources = false;
  bool support_files = false;
  bool wrapper = false;
  bool wrapped_bundle = false;
};

// The listing of the bundle directory `bundle`; false when it cannot be
// listed whole, with errno set.
bool list_root(int dir_fd, const std::string& bundle, Root& root) {
  const int fd =
      open_at(dir_fd, bundle.empty() ? "." : bundle.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close_keeping_errno(fd);
    return false;
  }
  errno = 0;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    bool folder = entry->d_type == DT_DIR;
    bool link = entry->d_type == DT_LNK;
    struct stat st;
    if (entry->d_type == DT_UNKNOWN &&  // a volume whose listing gives no types
        fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      folder = S_ISDIR(st.st_mode);
      link = S_ISLNK(st.st_mode);
    }
    errno = 0;
    if (!folder && !link) continue;
    root.contents |= equals_ignore_case(name, "Contents");
    root.resources |= equals_ignore_case(name, "Resources");
    root.support_files |= equals_ignore_case(name, "Support Files");
    root.wrapper |= name == "Wrapper";
    root.wrapped_bundle |= link && name == "WrappedBundle";
  }
  const bool complete = errno == 0;
  const int saved = errno;
  closedir(dir);
  errno = saved;
  return complete;
}

// The folder of the bundle `bundle` that holds the Info dictionary's files,
// by its canonical name ("" for the bundle itself), as CoreFoundation
// decides it; false when no file of the bundle is read, with errno set.
bool info_folder(int dir_fd, const std::string& bundle, std::string& folder) {
  // The usual bundle: an entry named exactly Contents and no wrapper, one
  // lstat each, and nothing listed.  Contents wins over every other folder
  // name, and a wrapper needs a WrappedBundle link.
  struct stat st;
  if (fstatat(dir_fd, inside(bundle, "Contents").c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      is_folder_entry(st.st_mode) && !is_link_at(dir_fd, inside(bundle, "WrappedBundle").c_str())) {
    folder = "Contents";
    return true;
  }
  // Otherwise one listing of the bundle directory decides.
  Root root;
  if (!list_root(dir_fd, bundle, root)) return false;
  if (root.wrapper && root.wrapped_bundle) {
    // A wrapper bundle: CoreFoundation reads WrappedBundle's Info.plist when
    // the link passes checks that need the bundle's name, and the root's
    // when it does not; never Contents/.  Neither is read here.
    errno = ENOENT;
    return false;
  }
  folder = root.contents        ? "Contents"
           : root.resources     ? "Resources"
           : root.support_files ? "Support Files"
                                : "";
  return true;
}

enum class Read {
  done,        // the file was read, or is refused: the lookup ends here
  unreadable,  // the file cannot be read: the next one is tried
};

// Reads `path` into `bytes` when it is a regular file of at most
// kInfoPlistMaxBytes.  The open never waits: a FIFO is refused, as is a
// file above the limit, rather than passed over for the next; any other
// failure to read the file (none there, a directory, a device) leaves it
// unreadable.  On failure errno says why: EINVAL when it is not a regular
// file, EFBIG when it is too large, EAGAIN when it grew while being read,
// or the error of the failed call.
Read read_checked(int dir_fd, const std::string& path, InfoPlistBytes& bytes) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.  (For a regular
  // file it changes nothing.)
  const int fd = open_at(dir_fd, path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return Read::unreadable;

  Read outcome = Read::done;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    outcome = Read::unreadable;
  } else if (S_ISFIFO(st.st_mode)) {
    errno = EINVAL;
  } else if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    outcome = Read::unreadable;
  } else if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > kInfoPlistMaxBytes) {
    errno = EFBIG;
  } else {
    const auto size = static_cast<std::size_t>(st.st_size);
    // One byte more than the file should hold: filling it means the file
    // grew while being read, and a half-written file is no answer.  Left
    // uninitialised on purpose: every byte used is read from the file.
    std::unique_ptr<char[]> data(new char[size + 1]);
    // A regular file gives what it holds in one read; the size it had when
    // it was opened, read in full and no more, is the whole of it, so no
    // second read is spent on finding the end.  What is read comes from the
    // descriptor that was checked.
    const ssize_t got = read_all(fd, data.get(), size + 1, size);
    if (got < 0) {
      outcome = Read::unreadable;
    } else if (static_cast<std::size_t>(got) > size) {
      errno = EAGAIN;
    } else {
      bytes = {std::move(data), static_cast<std::size_t>(got)};
    }
  }
  close_keeping_errno(fd);
  return outcome;
}

}  // namespace

InfoPlistBytes info_plist_read_at(int dir_fd, const char* bundle_path) {
  InfoPlistBytes bytes;
  const std::string bundle(bundle_path);
  std::string folder;
  if (!info_folder(dir_fd, bundle, folder)) return bytes;
  // The canonical names are opened, whatever the case of the folder's
  // entry: on a volume that tells cases apart, "contents/" holds nothing
  // that is read.
  const std::string dir = folder.empty() ? bundle : inside(bundle, folder);
  if (read_checked(dir_fd, inside(dir, "Info-macos.plist"), bytes) == Read::unreadable) {
    read_checked(dir_fd, inside(dir, "Info.plist"), bytes);
  }
  return bytes;
}
