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

void verify_exchanged(const char* a, const char* a_ino, const char* b, const char* b_ino,
                      const char* probe_failed, const char* mismatch) {
  DirIdentity at_a{};
  DirIdentity at_b{};
  if (probe_dir(a, at_a) != 0 || probe_dir(b, at_b) != 0) fail("%s", probe_failed);
  if (!same_directory(a_ino, at_a) || !same_directory(b_ino, at_b)) fail("%s", mismatch);
}
