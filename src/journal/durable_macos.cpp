#include <fcntl.h>
#include <unistd.h>

#include "journal/durable.h"

// On macOS fsync only hands the data to the drive, which may keep it in its
// cache across a power loss; F_FULLFSYNC asks the drive to flush.  Some file
// systems (network volumes) refuse it, and there fsync is the best there is.
int durable_fsync(int fd) {
  if (fcntl(fd, F_FULLFSYNC) == 0) return 0;
  return fsync(fd);
}
