// The Linux side of the test volumes: sparse images through loop devices
// (mkfs.*, mount -o loop), tmpfs and bindfs, found in /proc/self/mountinfo.
#include "support/filesystems.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/filesystems_backend.h"

namespace fs = std::filesystem;

// As /proc/self/mountinfo spells them, with octal escapes for blanks.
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
  std::sort(found.begin(), found.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return found;
}

void unmount(const std::string& point) {
  if (run_tool({"umount", point}) != 0) {
    // Busy (a process of a failed test may still sit in it): detach it now;
    // the kernel finishes when the last user is gone.
    run_tool({"umount", "-l", point});
  }
}

std::string volumes_unavailable() {
  if (geteuid() != 0) return "making file systems needs root (loop devices, mount)";
  return "";
}

Mounted Volumes::make(const std::string& type, const std::string& at) {
  if (std::string why = volumes_unavailable(); !why.empty()) return {"", why};
  const std::string point = at.empty() ? dir + "/mnt-" + std::to_string(mount_points.size()) : at;
  fs::create_directories(point);
  std::string output;
  if (type == "tmpfs") {
    if (run_tool({"mount", "-t", "tmpfs", "-o", "size=16m,mode=0755", "tmpfs", point}, &output) !=
        0) {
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
    return {"", "no " + type + " volumes are made on this system"};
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
  if (run_tool({"mount", "-o", "remount,ro", path}, &output) != 0)
    return output.empty() ? "failed" : output;
  return "";
}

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

std::string Volumes::mount_in_place_of(const std::string& path, const std::string& other) {
  std::string output;
  if (run_tool({"mount", "--bind", other, path}, &output) != 0) return "mount --bind: " + output;
  mount_points.push_back(path);
  return "";
}

Mounted Volumes::make_without_exchange() {
  // bindfs does not implement the exchange; the kernel refuses the flag.
  const std::string backing = dir + "/mirrored-" + std::to_string(mount_points.size());
  fs::create_directories(backing);
  chmod(backing.c_str(), 0755);
  return mirror(backing);
}

std::vector<const char*> volume_types() { return {"ext4", "xfs", "btrfs", "tmpfs"}; }
const char* image_volume_type() { return "ext4"; }
const char* small_volume_type() { return "tmpfs"; }
int no_exchange_errno() { return EINVAL; }

bool preallocate(int fd, off_t offset, off_t length) {
  return posix_fallocate(fd, offset, length) == 0;
}
