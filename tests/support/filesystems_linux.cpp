#include "support/filesystems.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

constexpr char kDirPrefix[] = "bp-volumes-";

std::string temp_base() {
  const char* base = std::getenv("TMPDIR");
  return base != nullptr && *base != '\0' ? base : "/tmp";
}

bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/sbin:/usr/bin:/sbin:/bin");
  std::string d;
  while (std::getline(dirs, d, ':')) {
    if (!d.empty() && access((d + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// Mount points as /proc/self/mountinfo spells them (octal escapes for
// blanks), deepest first, so that nested mounts come off before their parents.
std::vector<std::string> mount_points_under(const std::string& prefix) {
  std::vector<std::string> found;
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, devno, root, point;
    fields >> id >> parent >> devno >> root >> point;
    std::string decoded;
    for (std::size_t i = 0; i < point.size(); ++i) {
      if (point[i] == '\\' && i + 3 < point.size()) {
        decoded += static_cast<char>(std::stoi(point.substr(i + 1, 3), nullptr, 8));
        i += 3;
      } else {
        decoded += point[i];
      }
    }
    if (decoded.rfind(prefix, 0) == 0) found.push_back(decoded);
  }
  std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
    return a.size() > b.size();
  });
  return found;
}

void unmount(const std::string& point) {
  if (run_tool({"umount", point}) != 0) {
    // Busy (a process of a failed test may still sit in it): detach it now;
    // the kernel finishes when the last user is gone.
    run_tool({"umount", "-l", point});
  }
}

// Volumes of test processes that died before their clean-up: their scratch
// directories carry the pid of the process that made them.
void remove_orphans() {
  const std::string base = temp_base();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(base, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kDirPrefix, 0) != 0) continue;
    const pid_t owner = static_cast<pid_t>(std::atol(name.c_str() + sizeof kDirPrefix - 1));
    if (owner <= 0 || owner == getpid() || kill(owner, 0) == 0 || errno != ESRCH) continue;
    for (const std::string& point : mount_points_under(entry.path().string() + "/")) unmount(point);
    fs::remove_all(entry.path(), ec);
  }
}

}  // namespace

int run_tool(const std::vector<std::string>& args, std::string* output, const Env& env) {
  const std::string out = temp_name("out");
  const pid_t pid = spawn_child(args, child_env(env), out, out);
  const int status = pid < 0 ? 127 : wait_child(pid);
  if (output != nullptr) *output = read_file(out);
  unlink(out.c_str());
  return status;
}

std::string volumes_unavailable() {
  if (geteuid() != 0) return "making file systems needs root (loop devices, mount)";
  return "";
}

Volumes::Volumes() {
  if (geteuid() == 0) remove_orphans();
  std::string tmpl = temp_base() + "/" + kDirPrefix + std::to_string(getpid()) + "-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir = fs::canonical(buf.data()).string();
  // Tests run commands as another user on these volumes.
  chmod(dir.c_str(), 0755);
}

Volumes::~Volumes() {
  for (auto it = mount_points.rbegin(); it != mount_points.rend(); ++it) unmount(*it);
  // Anything mounted under the scratch directory by other means as well.
  for (const std::string& point : mount_points_under(dir + "/")) unmount(point);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

Mounted Volumes::make(const std::string& type, const std::string& at) {
  if (std::string why = volumes_unavailable(); !why.empty()) return {"", why};
  const std::string point = at.empty() ? dir + "/mnt-" + std::to_string(mount_points.size()) : at;
  fs::create_directories(point);
  std::string output;
  if (type == "tmpfs") {
    if (run_tool({"mount", "-t", "tmpfs", "-o", "size=16m,mode=0755", "tmpfs", point}, &output) != 0) {
      return {"", "cannot mount tmpfs: " + output};
    }
    mount_points.push_back(point);
    return {point, ""};
  }

  // Smallest sizes the tools accept (xfs wants 300 MiB); the images are
  // sparse, so only what the file system writes takes space.
  std::vector<std::string> mkfs;
  std::string size;
  if (type == "ext4") {
    mkfs = {"mkfs.ext4", "-q", "-F"};
    size = "16M";
  } else if (type == "xfs") {
    mkfs = {"mkfs.xfs", "-q", "-f"};
    size = "300M";
  } else if (type == "btrfs") {
    mkfs = {"mkfs.btrfs", "-q", "-f"};
    size = "128M";
  } else {
    return {"", "unknown file system type " + type};
  }
  if (!on_path(mkfs[0])) return {"", mkfs[0] + " is not installed"};
  const std::string image = dir + "/image-" + std::to_string(images.size()) + "." + type;
  images.push_back(image);
  if (run_tool({"truncate", "-s", size, image}, &output) != 0) return {"", "truncate: " + output};
  mkfs.push_back(image);
  if (run_tool(mkfs, &output) != 0) return {"", mkfs[0] + " failed: " + output};
  if (run_tool({"mount", "-o", "loop", image, point}, &output) != 0) {
    return {"", "cannot mount " + type + " through a loop device: " + output};
  }
  mount_points.push_back(point);
  chmod(point.c_str(), 0755);
  return {point, ""};
}

Mounted Volumes::mirror(const std::string& source, const std::string& at) {
  if (std::string why = volumes_unavailable(); !why.empty()) return {"", why};
  if (!on_path("bindfs")) return {"", "bindfs is not installed"};
  if (access("/dev/fuse", R_OK | W_OK) != 0) return {"", "no /dev/fuse here"};
  const std::string point = at.empty() ? dir + "/mnt-" + std::to_string(mount_points.size()) : at;
  fs::create_directories(point);
  std::string output;
  if (run_tool({"bindfs", source, point}, &output) != 0) {
    return {"", "cannot mount a FUSE mirror with bindfs: " + output};
  }
  mount_points.push_back(point);
  return {point, ""};
}

std::string Volumes::remount_read_only(const std::string& path) {
  std::string output;
  if (run_tool({"mount", "-o", "remount,ro", path}, &output) != 0) return output.empty() ? "failed" : output;
  return "";
}

namespace {

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace

std::string Volumes::remount_on_another_device(const std::string& path) {
  std::string output;
  if (run_tool({"findmnt", "-n", "-o", "SOURCE", path}, &output) != 0) return "findmnt: " + output;
  const std::string old_device = first_line(output);
  if (old_device.rfind("/dev/loop", 0) != 0) return path + " is not on a loop device: " + output;
  if (run_tool({"losetup", "-n", "-O", "BACK-FILE", old_device}, &output) != 0) {
    return "losetup: " + output;
  }
  const std::string image = first_line(output);
  // Held open, the old device stays bound after the unmount (it is freed on
  // its last close), so the next free one is another.
  const int hold = open(old_device.c_str(), O_RDONLY | O_CLOEXEC);
  if (hold < 0) return "cannot open " + old_device + ": " + std::strerror(errno);
  std::string why;
  if (run_tool({"umount", path}, &output) != 0) {
    why = "umount: " + output;
  } else if (run_tool({"losetup", "-f", "--show", image}, &output) != 0) {
    why = "losetup: " + output;
  } else {
    const std::string new_device = first_line(output);
    if (run_tool({"mount", new_device, path}, &output) != 0) why = "mount: " + output;
    // Detaching a device in use only marks it to be freed at its unmount,
    // as a mount through "-o loop" does.
    run_tool({"losetup", "-d", new_device});
  }
  close(hold);
  // Nothing mounted there any more: nothing to unmount at the end.
  if (!why.empty() && why.rfind("umount: ", 0) != 0) std::erase(mount_points, path);
  return why;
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
  for (long long chunk = static_cast<long long>(sv.f_bavail) * static_cast<long long>(sv.f_frsize);
       chunk >= 4096; chunk /= 2) {
    while (posix_fallocate(fd, taken, chunk) == 0) taken += chunk;
  }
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

