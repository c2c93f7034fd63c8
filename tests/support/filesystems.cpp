/*
 * Gives each Volumes object a scratch directory and holds the helpers that run tools, clean up
 * mounts and fill a volume. The constructor, when root, first clears what dead processes left,
 * then makes its own directory with its pid in the name, by which a later process tells whether
 * the owner still lives. In both clean-ups the mounts come off before the directory tree is
 * deleted, so that the deletion does not descend into a mounted volume.
 */
#include "support/filesystems.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "support/filesystems_backend.h"

namespace fs = std::filesystem;

namespace {

constexpr char kDirPrefix[] = "bp-volumes-";

// Volumes of test processes that died before their clean-up: their scratch
// directories carry the pid of the process that made them.
void remove_orphans() {
  const std::string base = temp_base();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(base, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kDirPrefix, 0) != 0) continue;
    // The number starts right after the prefix and atol stops at the next dash:
    // "bp-volumes-4711-aB3xYz" gives 4711. Signal 0 only asks whether the process exists; ESRCH
    // alone proves it gone, since EPERM means it runs under another user.
    const pid_t owner = static_cast<pid_t>(std::atol(name.c_str() + sizeof kDirPrefix - 1));
    if (owner <= 0 || owner == getpid() || kill(owner, 0) == 0 || errno != ESRCH) continue;
    // Mount tables give resolved paths (macOS's TMPDIR lies under a link).
    const fs::path resolved = fs::canonical(entry.path(), ec);
    if (ec) continue;
    for (const std::string& point : mount_points_under(resolved.string() + "/")) unmount(point);
    fs::remove_all(entry.path(), ec);
  }
}

}  // namespace

bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/sbin:/usr/bin:/sbin:/bin");
  std::string d;
  while (std::getline(dirs, d, ':')) {
    if (!d.empty() && access((d + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

int run_tool(const std::vector<std::string>& args, std::string* output, const Env& env) {
  const std::string out = temp_name("out");
  const pid_t pid = spawn_child(args, child_env(env), out, out);
  const int status = pid < 0 ? 127 : wait_child(pid);
  if (output != nullptr) *output = read_file(out);
  unlink(out.c_str());
  return status;
}

Volumes::Volumes() {
  if (geteuid() == 0) remove_orphans();
  std::string tmpl = temp_base() + "/" + kDirPrefix + std::to_string(getpid()) + "-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // Resolved, so that the prefix search in the destructor matches the paths in the mount table.
  dir = fs::canonical(buf.data()).string();
  // Tests run commands as another user on these volumes.
  chmod(dir.c_str(), 0755);
}

Volumes::~Volumes() {
  // The last mount comes off first, because a later one may cover an earlier one or lie inside it.
  for (auto it = mount_points.rbegin(); it != mount_points.rend(); ++it) unmount(*it);
  // Anything mounted under the scratch directory by other means as well.
  for (const std::string& point : mount_points_under(dir + "/")) unmount(point);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

bool is_housekeeping_entry(const std::string& name) {
  for (const char* own : {"lost+found", ".fseventsd", ".Spotlight-V100", ".Trashes",
                          ".TemporaryItems", ".DS_Store"}) {
    if (name == own) return true;
  }
  return false;
}

long long fill_volume(const std::string& dir) {
  const std::string path = dir + "/fill";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  // Large preallocations first, then smaller ones, then single writes until
  // not one more byte fits.
  long long taken = 0;
  struct statvfs sv {};
  fstatvfs(fd, &sv);
  // Each size is repeated until it fails, then halved: with 16 MiB reported free but only 13
  // reservable, 16 fails, then 8, 4 and 1 MiB are taken.
  for (long long chunk = static_cast<long long>(sv.f_bavail) * static_cast<long long>(sv.f_frsize);
       chunk >= 4096; chunk /= 2) {
    while (preallocate(fd, taken, chunk)) taken += chunk;
  }
  // Preallocating does not move the file offset, so the writes must start past the reserved bytes;
  // otherwise they would land inside them and take no new space.
  lseek(fd, taken, SEEK_SET);
  static const char block[4096] = {};
  for (std::size_t size : {std::size_t{4096}, std::size_t{512}, std::size_t{1}}) {
    for (;;) {
      ssize_t n = write(fd, block, size);
      if (n <= 0) break;
      taken += n;
    }
  }
  fsync(fd);
  close(fd);
  return taken;
}
