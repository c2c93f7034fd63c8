/*
 * Runs one command through run_cli, whose return value becomes the exit status.
 */
#include "cli/cli.h"

int main(int argc, char** argv) { return run_cli(argc, argv); }
