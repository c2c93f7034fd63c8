#include "checks/exchange.h"

#include <stdio.h>

// renamex_np with RENAME_SWAP exchanges both entries in one step on one
// volume, or fails and changes nothing.
int platform_exchange(const char* a, const char* b) { return renamex_np(a, b, RENAME_SWAP); }
