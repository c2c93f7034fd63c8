// Argument parsing and dispatch of one command.
#pragma once

// Parses the arguments, runs one command and returns its exit status (0);
// failures and usage errors end the process from inside.
int run_cli(int argc, char** argv);
