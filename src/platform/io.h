// Reading and writing whole buffers: where a short transfer is continued
// and an interrupted read or write (EINTR) is retried; every caller reads
// or writes through here.  Each returns -1 with errno set on failure and,
// like everything in this folder, prints nothing.
#pragma once

#include <sys/types.h>

#include <cstddef>

// Writes all `size` bytes of `data` to `fd`.  Returns 0, or -1 with errno
// set (EIO when the system accepts nothing and reports no error).  After a
// failure an unknown part of `data` may have been written.
int write_all(int fd, const void* data, std::size_t size);

// Reads from `fd` into `buf` until it holds `size` bytes or the file ends.
// A caller that knows how long the file is (from fstat) passes it as
// `expected`: once that many bytes have come, no further read is spent on
// finding the end; 0 reads to the end.  Returns the number of bytes read,
// or -1 with errno set.
ssize_t read_all(int fd, void* buf, std::size_t size, std::size_t expected = 0);
