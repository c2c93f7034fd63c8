// What the permission bits of the journal, its lock file and its directory
// do not show.  The platform files (acl_linux.cpp, acl_macos.cpp) decide
// where else access can be granted.
#pragma once

// Whether an access control list on the file open at `fd` lets anyone do
// anything beyond what its mode shows.  A list that cannot be read counts
// as one that does.
bool acl_grants_access(int fd);

// The same for the file or directory that `path` leads to.
bool acl_grants_access_at(const char* path);
