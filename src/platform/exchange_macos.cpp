#include "platform/exchange.h"

#include <stdio.h>

// renamex_np makes the move in one step on one volume, or fails and changes
// nothing.  A volume that does not support a flag fails with ENOTSUP; there
// is no fallback to plain renames, which would either leave a moment with
// one name missing (exchange) or replace an empty directory (no-replace).

int platform_exchange(const char* a, const char* b) { return renamex_np(a, b, RENAME_SWAP); }

int platform_rename_noreplace(const char* from, const char* to) {
  return renamex_np(from, to, RENAME_EXCL);
}
