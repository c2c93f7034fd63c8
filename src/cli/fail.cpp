#include "cli/fail.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

void fail(const char* fmt, ...) {
  std::va_list args;
  va_start(args, fmt);
  std::fputs("bundle-pivot: ", stderr);
  std::vfprintf(stderr, fmt, args);
  std::fputc('\n', stderr);
  va_end(args);
  std::exit(1);
}

void usage_exit() {
  std::fputs(
      "usage: bundle-pivot prepare|swap|backup|rollback|recover|commit|abandon "
      "<journal> [--dest D --staged S --backup B]\n",
      stderr);
  std::exit(2);
}

void print_status(const char* fmt, ...) {
  std::va_list args;
  va_start(args, fmt);
  std::vfprintf(stdout, fmt, args);
  std::fputc('\n', stdout);
  va_end(args);
  std::fflush(stdout);
}
