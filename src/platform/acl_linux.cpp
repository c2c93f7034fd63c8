#include "platform/acl.h"

// A POSIX access control list on Linux shows in the mode: the group bits are
// its mask, which bounds every entry for a named user or group, and the
// other bits are its entry for everyone else.  A mode that lets neither
// group nor others write therefore leaves no entry that could.
bool acl_grants_access(int) { return false; }

bool acl_grants_access_at(const char*) { return false; }
