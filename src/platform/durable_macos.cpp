#include "platform/durable.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

// On macOS fsync only hands the data to the drive, which may keep it in its
// cache across a power loss; F_FULLFSYNC asks the drive to flush.  Some file
// systems (network volumes, some external formats) do not support the full
// flush, and only there is fsync the best there is.  Any other failure, an
// I/O error above all, is the answer: retrying with the weaker call could
// report success for data that never reached the disk.
int durable_fsync(int fd) {
  if (fcntl(fd, F_FULLFSYNC) == 0) return 0;
  if (errno != ENOTSUP && errno != EINVAL && errno != ENOTTY) return -1;
  return fsync(fd);
}
