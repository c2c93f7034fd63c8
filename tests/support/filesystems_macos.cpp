// The macOS side of the test volumes: disk images made and attached with
// hdiutil (APFS and HFS+, each also case-sensitive, FAT32 and ExFAT), found
// through getmntinfo.  Attached with owners honoured, so that a step run as
// another user meets real permissions.
#include "support/filesystems.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/param.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "support/filesystems_backend.h"

namespace fs = std::filesystem;

namespace {

struct Kind {
  const char* type;
  const char* format;  // hdiutil's name for the file system
  const char* size;
};

// FAT32 needs some 33 MB for its smallest cluster count; the others take
// little more than their own bookkeeping.  Sparse images grow only as the
// file system writes, so the size costs no disk until used.
constexpr Kind kKinds[] = {
    {"apfs", "APFS", "64m"},          {"apfs_case_sensitive", "Case-sensitive APFS", "64m"},
    {"hfsplus", "HFS+", "32m"},       {"hfsplus_case_sensitive", "Case-sensitive HFS+", "32m"},
    {"msdos", "MS-DOS FAT32", "64m"}, {"exfat", "ExFAT", "32m"},
};

// The device node hdiutil names first in what it printed on attach
// ("/dev/disk5  GUID_partition_scheme ...").
std::string first_device(const std::string& output) {
  const std::string line = first_line(output);
  return line.substr(0, line.find_first_of(" \t"));
}

int attach(const std::string& image, const std::string& point, std::string* output) {
  return run_tool({"hdiutil", "attach", "-nobrowse", "-noverify", "-noautoopen", "-owners", "on",
                   "-mountpoint", point, image},
                  output);
}

}  // namespace

std::vector<std::string> mount_points_under(const std::string& prefix) {
  std::vector<std::string> found;
  struct statfs* mounts = nullptr;
  const int n = getmntinfo(&mounts, MNT_NOWAIT);
  for (int i = 0; i < n; ++i) {
    const std::string point = mounts[i].f_mntonname;
    if (point.rfind(prefix, 0) == 0) found.push_back(point);
  }
  std::sort(found.begin(), found.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return found;
}

void unmount(const std::string& point) {
  // Detaching the image unmounts its volume and frees its device nodes.
  if (run_tool({"hdiutil", "detach", "-quiet", point}) == 0) return;
  // Busy (a process of a failed test may still sit in it).
  if (run_tool({"hdiutil", "detach", "-quiet", "-force", point}) == 0) return;
  run_tool({"umount", "-f", point});
}

std::string volumes_unavailable() {
  if (geteuid() != 0) return "making disk images needs root (hdiutil, mount)";
  if (!on_path("hdiutil")) return "hdiutil is not on PATH";
  return "";
}

Mounted Volumes::make(const std::string& type, const std::string& at) {
  if (std::string why = volumes_unavailable(); !why.empty()) return {"", why};
  const Kind* kind = nullptr;
  for (const Kind& k : kKinds) {
    if (type == k.type) kind = &k;
  }
  if (kind == nullptr) return {"", "no " + type + " volumes are made on this system"};
  const std::string point = at.empty() ? dir + "/mnt-" + std::to_string(mount_points.size()) : at;
  fs::create_directories(point);
  const std::string image = dir + "/image-" + std::to_string(images.size()) + ".sparseimage";
  images.push_back(image);
  std::string output;
  if (run_tool({"hdiutil", "create", "-quiet", "-type", "SPARSE", "-size", kind->size, "-fs",
                kind->format, "-volname", "bp-test", image},
               &output) != 0) {
    return {"", "hdiutil cannot make a " + std::string(kind->format) + " image: " + output};
  }
  if (attach(image, point, &output) != 0) {
    return {"", "hdiutil cannot attach the " + std::string(kind->format) + " image: " + output};
  }
  mount_points.push_back(point);
  image_of[point] = image;
  // FAT and ExFAT have no owners: their files take the mount point's owner
  // and at most its mode, which these two calls leave at root and 0755.
  chown(point.c_str(), 0, 0);
  chmod(point.c_str(), 0755);
  return {point, ""};
}

Mounted Volumes::mirror(const std::string&, const std::string&) {
  return {"", "FUSE mirrors are made only on Linux"};
}

Mounted Volumes::make_without_exchange() {
  // FAT32 offers neither the exchange nor the no-replace rename.
  return make("msdos");
}

std::string Volumes::remount_read_only(const std::string& path) {
  std::string output;
  if (run_tool({"mount", "-u", "-r", path}, &output) != 0)
    return output.empty() ? "failed" : output;
  return "";
}

std::string Volumes::remount_on_another_device(const std::string& path) {
  const auto it = image_of.find(path);
  if (it == image_of.end()) return path + " is not a disk image made here";
  const std::string image = it->second;
  std::string output;
  if (run_tool({"hdiutil", "detach", "-quiet", path}, &output) != 0)
    return "hdiutil detach: " + output;
  // A raw image without partitions takes the lowest free disk number, the
  // one just given up, so that the volume's image comes back on another.
  const std::string placeholder = dir + "/placeholder-" + std::to_string(images.size()) + ".img";
  std::string why;
  if (run_tool({"truncate", "-s", "1m", placeholder}, &output) != 0) {
    why = "truncate: " + output;
  } else if (run_tool({"hdiutil", "attach", "-nomount", "-imagekey",
                       "diskimage-class=CRawDiskImage", placeholder},
                      &output) != 0) {
    why = "hdiutil attach -nomount: " + output;
  } else {
    const std::string held = first_device(output);
    if (attach(image, path, &output) != 0) why = "hdiutil attach: " + output;
    run_tool({"hdiutil", "detach", "-quiet", held});
  }
  unlink(placeholder.c_str());
  // Nothing mounted there any more: nothing to unmount at the end.
  if (!why.empty()) std::erase(mount_points, path);
  return why;
}

// Detaching both images and attaching the other one here could hand it the
// disk number the first one had, which is not what a test of another volume
// in the first one's place wants; not done here yet.
std::string Volumes::mount_in_place_of(const std::string&, const std::string&) {
  return "mounting one volume in another's place is done only on Linux";
}

std::vector<const char*> volume_types() {
  return {"apfs", "apfs_case_sensitive", "hfsplus", "hfsplus_case_sensitive"};
}
const char* image_volume_type() { return "apfs"; }
const char* small_volume_type() { return "hfsplus"; }
// A volume without the capability makes renamex_np fail with ENOTSUP.
int no_exchange_errno() { return ENOTSUP; }

bool preallocate(int fd, off_t offset, off_t length) {
  // Allocated past the physical end of the file, then taken into its length
  // so that the next allocation follows.
  fstore_t store{};
  store.fst_flags = F_ALLOCATEALL;
  store.fst_posmode = F_PEOFPOSMODE;
  store.fst_offset = 0;
  store.fst_length = length;
  if (fcntl(fd, F_PREALLOCATE, &store) != 0) return false;
  return ftruncate(fd, offset + length) == 0;
}
