#include "fail.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/io.h"

namespace {

// printf-style formatting into a string of the exact size.  Like vprintf,
// this and write_message leave checking `fmt` to their callers' attribute.
__attribute__((format(printf, 1, 0))) std::string format_message(const char* fmt,
                                                                 std::va_list args) {
  std::va_list measure;
  va_copy(measure, args);
  const int size = std::vsnprintf(nullptr, 0, fmt, measure);
  va_end(measure);
  std::string message(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
  if (size > 0) std::vsnprintf(message.data(), message.size() + 1, fmt, args);
  return message;
}

void append_hex(std::string& out, unsigned char c) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += "\\x";
  out += kDigits[c >> 4];
  out += kDigits[c & 0xf];
}

// Writes `line` with one call, so that lines of processes sharing a stream
// never interleave; only a short or interrupted write continues it.  A
// failure is not reported: there is nowhere left to report it.
void write_line(int fd, const std::string& line) { (void)write_all(fd, line.data(), line.size()); }

// One whole line: the prefix, the message escaped, a newline.
__attribute__((format(printf, 3, 0))) void write_message(int fd, std::string_view prefix,
                                                         const char* fmt, std::va_list args) {
  std::string line(prefix);
  append_escaped(line, format_message(fmt, args));
  line += '\n';
  write_line(fd, line);
}

}  // namespace

void append_escaped(std::string& out, std::string_view text, Escapes escapes) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f || (escapes.spaces_and_backslashes && (c == ' ' || c == '\\'))) {
      append_hex(out, c);
    } else if (c == 0xc2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // A C1 control (U+0080 to U+009F) in UTF-8.  Lone bytes 0x80 to 0x9f
      // are continuation bytes of other characters and stay as they are.
      append_hex(out, c);
      append_hex(out, static_cast<unsigned char>(text[++i]));
    } else {
      out += static_cast<char>(c);
    }
  }
}

void fail(const char* fmt, ...) {
  std::va_list args;
  va_start(args, fmt);
  write_message(STDERR_FILENO, "bundle-pivot: ", fmt, args);
  va_end(args);
  std::exit(1);
}

void bug(const char* fmt, ...) {
  std::va_list args;
  va_start(args, fmt);
  write_message(STDERR_FILENO, "bundle-pivot: BUG: ", fmt, args);
  va_end(args);
  std::abort();
}

// The two places a format is not a literal here: PathMessage was checked
// for exactly one %s when the caller was compiled.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void fail_naming(PathMessage message, const char* text) { fail(message.format, text); }
Refusal refusal_naming(PathMessage message, const char* text) {
  return refusal(message.format, text);
}
#pragma GCC diagnostic pop

Refusal refusal(const char* fmt, ...) {
  std::va_list args;
  va_start(args, fmt);
  Refusal refused{format_message(fmt, args)};
  va_end(args);
  return refused;
}

void fail_with(const Refusal& refused) { fail("%s", refused.message.c_str()); }

void print_notice(const char* fmt, ...) {
  std::va_list args;
  va_start(args, fmt);
  write_message(STDERR_FILENO, "bundle-pivot: ", fmt, args);
  va_end(args);
}

void usage_exit() {
  write_line(STDERR_FILENO,
             "usage: bundle-pivot prepare|swap|backup|rollback|recover|commit|abandon "
             "<journal> [--dest D --staged S --backup B]\n");
  std::exit(2);
}

void print_status(const char* fmt, ...) {
  std::va_list args;
  va_start(args, fmt);
  write_message(STDOUT_FILENO, "", fmt, args);
  va_end(args);
}
