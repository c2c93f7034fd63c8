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

#include <string>
#include <string_view>

// Writes "bundle-pivot: ", the message and a newline to standard error and
// exits with status 1.  Undoes nothing: the journal and the bundles stay as
// they are, for `recover` to find.
[[noreturn]] void fail(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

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

// Appends `text` to `out` with control characters shown as above.
void append_escaped(std::string& out, std::string_view text);
