// The effective user the checks compare owners against: of the journal, its
// directory, its lock file and the bundles.  The program never changes its
// user, so the system is asked once.
#pragma once

#include <unistd.h>

inline uid_t effective_uid() {
  static const uid_t euid = geteuid();
  return euid;
}
