#include "platform/durable.h"

#include <unistd.h>

// On Linux fsync reaches the device, drive cache included.
int durable_fsync(int fd) { return fsync(fd); }
