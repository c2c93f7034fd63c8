// Small real file systems for a test: on Linux sparse image files mounted
// through loop devices, tmpfs, or a FUSE mirror of a directory; on macOS
// disk images attached with hdiutil.  Everything a Volumes makes is
// unmounted and removed when it goes out of scope, also when an assertion
// ends the test early; mounts left by a test process that died are removed
// by the next one.  What is shared lies in filesystems.cpp, each system's
// side in filesystems_linux.cpp or filesystems_macos.cpp.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/support.h"

// The outcome of making a volume: its mount point, or why this machine
// cannot make it (the test then skips with that reason).
struct Mounted {
  std::string path;
  std::string skip_reason;
  bool ok() const { return skip_reason.empty(); }
};

struct Volumes {
  std::string dir;                        // images and default mount points
  std::vector<std::string> mount_points;  // in mount order
  std::vector<std::string> images;
  std::map<std::string, std::string> image_of;  // mount point -> its image

  Volumes();
  ~Volumes();
  Volumes(const Volumes&) = delete;
  Volumes& operator=(const Volumes&) = delete;

  // Makes a file system of `type` and mounts it at `at` (an existing
  // directory; by default a fresh one under `dir`).  The root of the new
  // file system is mode 0755 and owned by root.  Linux makes "ext4", "xfs",
  // "btrfs" and "tmpfs"; macOS "apfs", "apfs_case_sensitive", "hfsplus",
  // "hfsplus_case_sensitive", "msdos" (FAT32) and "exfat".  A type the
  // system does not make is a reason to skip.
  Mounted make(const std::string& type, const std::string& at = "");

  // Mounts a FUSE mirror of `source` (bindfs) at `at` (Linux only).
  Mounted mirror(const std::string& source, const std::string& at = "");

  // A volume whose file system offers no atomic exchange of two entries:
  // a FUSE mirror on Linux, a FAT32 image on macOS.
  Mounted make_without_exchange();

  // Remounts the volume at `path` read-only; returns the tool's complaint,
  // or "" on success.
  std::string remount_read_only(const std::string& path);

  // Unmounts the loop-mounted volume at `path` and mounts its image there
  // again through another loop device, so that it comes back with another
  // device number, as after a restart or a disk attached again; returns why
  // that failed, or "" on success.
  std::string remount_on_another_device(const std::string& path);

  // Mounts the volume at `other` at `path` too, over the volume there, so
  // that `path` leads to that other volume as if it had been attached in
  // the first one's place (Linux: a bind mount; unmounted with the rest).
  // Returns why that failed, or "" on success.
  std::string mount_in_place_of(const std::string& path, const std::string& other);
};

// The file systems every update test runs on, the one that can be remounted
// read-only or on another device, and the quickest to make when a test only
// needs some other volume.
std::vector<const char*> volume_types();
const char* image_volume_type();
const char* small_volume_type();

// The error the exchange fails with on the volume of make_without_exchange.
int no_exchange_errno();

// Whether `name` at the root of a new volume is the system's own (lost+found,
// or the entries macOS adds: .fseventsd, .Spotlight-V100, .Trashes, ...),
// which a test listing the volume ignores.
bool is_housekeeping_entry(const std::string& name);

// Fills the file system that holds `dir` with one file, `dir`/fill, until
// it has no space left.  Returns the number of bytes the file took.
long long fill_volume(const std::string& dir);

// Runs `args` (a program found on PATH and its arguments) with `env` added
// to the environment, waits, and returns its exit status (or 128 + signal);
// `output` receives what it wrote to standard output and standard error.
int run_tool(const std::vector<std::string>& args, std::string* output = nullptr,
             const Env& env = {});

// Why this process cannot make volumes ("" when it can): it must be root.
std::string volumes_unavailable();
