// Placeholders for the commands that move bundles until they land.
#include "cli/fail.h"
#include "commands/commands.h"

void cmd_prepare(const char*, const char*, const char*, const char*) { fail("prepare is not available yet"); }
void cmd_swap(const char*) { fail("swap is not available yet"); }
void cmd_backup(const char*) { fail("backup is not available yet"); }
void cmd_rollback(const char*) { fail("rollback is not available yet"); }
void cmd_recover(const char*) { fail("recover is not available yet"); }
