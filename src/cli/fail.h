// How a run ends: success prints one status line, failure one message line,
// a usage error the usage line.  Nothing else ends the process.
#pragma once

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
