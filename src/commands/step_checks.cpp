#include "commands/step_checks.h"

#include "cli/fail.h"

DirIdentity probe_or_fail(const char* path, const char* message_fmt) {
  DirIdentity id{};
  if (probe_dir(path, id) != 0) {
    // Callers pass literal formats with exactly one %s.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    fail(message_fmt, path);
#pragma GCC diagnostic pop
  }
  return id;
}
