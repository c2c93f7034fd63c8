// How a run ends: success prints one status line, failure one message line,
// a usage error the usage line.  Nothing else ends the process.
//
// Every line is written with one write, and the text formatted into it has
// its control characters shown as \xNN: C0 controls and DEL, and the C1
// controls U+0080 to U+009F (the UTF-8 pairs C2 80 to C2 9F).  Lines carry
// paths and values read from downloaded bundles and from the journal; a
// newline there would split the one promised line, an escape sequence would
// reach the terminal.  Other bytes, UTF-8 text included, pass unchanged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Whether `literal` holds exactly one %s and no other conversion.
consteval bool has_one_percent_s(const char* literal) {
  int conversions = 0;
  for (const char* c = literal; *c != '\0'; ++c) {
    if (*c != '%') continue;
    if (c[1] != 's') return false;
    ++conversions;
    ++c;
  }
  return conversions == 1;
}

// Not constant: a literal that reaches it stops the compilation there.
inline void message_needs_exactly_one_percent_s() {}

// A message that names one thing: a literal with exactly one %s and no other
// conversion.  Messages chosen by a caller travel as this type, so that a
// literal breaking the rule does not compile, as the printf check refuses
// it at a direct call.
struct PathMessage {
  template <std::size_t N>
  consteval PathMessage(const char (&literal)[N]) : format(literal) {
    if (!has_one_percent_s(literal)) message_needs_exactly_one_percent_s();
  }
  const char* format;
};

// Writes "bundle-pivot: ", the message and a newline to standard error and
// exits with status 1.  Undoes nothing: the journal and the bundles stay as
// they are, for `recover` to find.
[[noreturn]] void fail(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Ends the run where this program's own invariant is broken: writes
// "bundle-pivot: BUG: ", the message and a newline to standard error and
// aborts, so that a bug is never taken for a refusal and leaves a core where
// the system keeps them.
[[noreturn]] void bug(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// fail() with a caller's message and the one text it names.
[[noreturn]] void fail_naming(PathMessage message, const char* text);

// What a check answers when it refuses: the message the run ends with, if
// its caller ends the run.  The checks decide and format; only the commands
// end a run, so a check can also be asked what a step would do (status).
struct Refusal {
  std::string message;
};
// A refusal formatted as fail() would format it; the compiler checks the
// format at every call as it does fail()'s.
Refusal refusal(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// fail() with a refusal's message.
[[noreturn]] void fail_with(const Refusal& refused);
// refusal() with a caller's message and the one text it names.
Refusal refusal_naming(PathMessage message, const char* text);

// Writes the usage line to standard error and exits with status 2.
[[noreturn]] void usage_exit();

// Prints the one status line of a successful run (a newline is added).
// Callers print it only after their last journal write.  A failed write to
// standard output is deliberately not detected: the journal on disk already
// records the outcome, and the exit status must not change.
void print_status(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Writes "bundle-pivot: ", the message and a newline to standard error and
// returns: a notice that is not a failure.
void print_notice(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// What append_escaped shows as \xNN besides the control characters.
struct Escapes {
  // A space and a backslash too: for a value printed as a field of a line
  // that splits on spaces, where every \xNN must then mean one byte.
  bool spaces_and_backslashes = false;
};

// Appends `text` to `out` with control characters shown as above.
void append_escaped(std::string& out, std::string_view text, Escapes escapes = {});
