#include "cli/fail.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Messages carry paths and identifiers read from downloaded bundles.  A
// control character in them must not split the one failure line, or reach
// the terminal as an escape sequence: such bytes are shown as \xNN.
void put_escaped(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) {
      std::fprintf(stderr, "\\x%02x", c);
    } else {
      std::fputc(c, stderr);
    }
  }
}

}  // namespace

void fail(const char* fmt, ...) {
  std::va_list args;
  va_start(args, fmt);
  std::va_list measure;
  va_copy(measure, args);
  int size = std::vsnprintf(nullptr, 0, fmt, measure);
  va_end(measure);
  std::string message(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
  if (size > 0) std::vsnprintf(message.data(), message.size() + 1, fmt, args);
  va_end(args);
  std::fputs("bundle-pivot: ", stderr);
  put_escaped(message);
  std::fputc('\n', stderr);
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
