#include "journal/durable.h"

#include <fcntl.h>
#include <libgen.h>
#include <unistd.h>

#include <cstring>

#include "journal/limits.h"

void sync_parent_dir(const char* path) {
  char copy[kPathMax];
  // A path too long for the buffer never reaches here: the journal writer and
  // the path policy refuse such paths before anything is changed.
  if (std::strlen(path) >= sizeof copy) return;
  std::strcpy(copy, path);
  const char* dir = std::strchr(copy, '/') != nullptr ? dirname(copy) : ".";
  int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)durable_fsync(fd);
  close(fd);
}
