#include "platform/exchange.h"

#include <stdio.h>

// renameatx_np makes the move in one step on one volume, or fails and changes
// nothing.  A volume that does not support a flag fails with ENOTSUP; there
// is no fallback to plain renames, which would either leave a moment with
// one name missing (exchange) or replace an empty directory (no-replace).

int platform_exchange_at(int dir_fd, const char* a, const char* b) {
  return renameatx_np(dir_fd, a, dir_fd, b, RENAME_SWAP);
}

int platform_rename_noreplace_at(int dir_fd, const char* from, const char* to) {
  return renameatx_np(dir_fd, from, dir_fd, to, RENAME_EXCL);
}
