#include "platform/durable.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

std::string_view dir_part(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  std::string_view dir = path.substr(0, slash);
  while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  return dir.empty() ? std::string_view("/") : dir;
}

void sync_parent_dir(std::string_view path) {
  // Paths read back from a journal may be up to a journal value long, far
  // beyond a path buffer; the directory name is taken whole.
  const std::string dir(dir_part(path));
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)durable_fsync(fd);
  close(fd);
}
