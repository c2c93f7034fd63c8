// Small real file systems for a test: sparse image files mounted through
// loop devices, tmpfs, or a FUSE mirror of a directory.  Everything a
// Volumes makes is unmounted and removed when it goes out of scope, also
// when an assertion ends the test early; mounts left by a test process that
// died are removed by the next one.
#pragma once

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
  std::string dir;  // images and default mount points
  std::vector<std::string> mount_points;  // in mount order
  std::vector<std::string> images;

  Volumes();
  ~Volumes();
  Volumes(const Volumes&) = delete;
  Volumes& operator=(const Volumes&) = delete;

  // Makes a file system of `type` ("ext4", "xfs", "btrfs", "tmpfs") and
  // mounts it at `at` (an existing directory; by default a fresh one under
  // `dir`).  The root of the new file system is mode 0755 and owned by root.
  Mounted make(const std::string& type, const std::string& at = "");

  // Mounts a FUSE mirror of `source` (bindfs) at `at`.
  Mounted mirror(const std::string& source, const std::string& at = "");

  // Remounts the volume at `path` read-only; returns the tool's complaint,
  // or "" on success.
  std::string remount_read_only(const std::string& path);

  // Unmounts the loop-mounted volume at `path` and mounts its image there
  // again through another loop device, so that it comes back with another
  // device number, as after a restart or a disk attached again; returns why
  // that failed, or "" on success.
  std::string remount_on_another_device(const std::string& path);
};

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
