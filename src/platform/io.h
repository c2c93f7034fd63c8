// Reading and writing whole buffers, and opening and duplicating with the
// call retried.  The one place where a short transfer is continued and an
// interrupted call (EINTR) is retried: every read and write goes through
// here, and so does every open or dup2 that is retried.  Like every helper
// of this folder, each returns -1 with errno set on failure and prints
// nothing.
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

// openat(dir_fd, path, flags, mode), retried while a signal interrupts it
// (an open that may wait, such as one of a FIFO or a network volume's file,
// can be interrupted).  Returns the descriptor, or -1 with errno set.
int open_at(int dir_fd, const char* path, int flags, mode_t mode = 0);

// dup2(from, to), retried while a signal interrupts it.  Returns `to`, or
// -1 with errno set.
int dup2_retrying(int from, int to);

// close(fd) on a path that is already failing: errno stays the first
// failure's, which is the one worth reporting.
void close_keeping_errno(int fd);

// Whether the last component of `path`, relative to `dir_fd` (AT_FDCWD for
// the working directory), is a symbolic link; false when it cannot be
// examined.
bool is_link_at(int dir_fd, const char* path);
