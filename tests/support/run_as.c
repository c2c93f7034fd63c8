/* run_as UID GID PROGRAM [ARGUMENT...]
 *
 * Runs PROGRAM as user UID and group GID with no other group, for the tests
 * that need real permission errors while the suite runs as root.  The
 * environment is passed on untouched: the fault interposer's and the
 * sanitizers' variables must reach the program, which a tool that resets
 * the environment (or a dynamic loader's rules for such tools) would drop.
 *
 * The groups first, then the group, then the user: once the user is
 * changed, the others can no longer be. */
#define _DEFAULT_SOURCE
#include <errno.h>
#include <grp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int parse_id(const char *text, unsigned long *out) {
  char *end = NULL;
  errno = 0;
  *out = strtoul(text, &end, 10);
  return errno == 0 && end != text && *end == '\0' && text[0] != '-';
}

int main(int argc, char **argv) {
  unsigned long uid = 0, gid = 0;
  if (argc < 4 || !parse_id(argv[1], &uid) || !parse_id(argv[2], &gid)) {
    fprintf(stderr, "usage: run_as UID GID PROGRAM [ARGUMENT...]\n");
    return 127;
  }
  /* The group itself as the only supplementary group: the same rights as
   * an empty list, and a request every system reads the same way. */
  gid_t groups[1] = {(gid_t)gid};
  if (setgroups(1, groups) != 0) {
    perror("run_as: setgroups");
    return 127;
  }
  if (setgid((gid_t)gid) != 0) {
    perror("run_as: setgid");
    return 127;
  }
  if (setuid((uid_t)uid) != 0) {
    perror("run_as: setuid");
    return 127;
  }
  execvp(argv[3], argv + 3);
  fprintf(stderr, "run_as: %s: %s\n", argv[3], strerror(errno));
  return 127;
}
