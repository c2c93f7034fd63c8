/*
 * System-call interposer for the fault and crash tests, loaded into the
 * product binary by the tests only (LD_PRELOAD on Linux,
 * DYLD_INSERT_LIBRARIES on macOS).  It sees every call the program makes
 * that changes the disk and can, at the N-th such call, make it fail with a
 * chosen error or kill the process right before it.  The product binary
 * carries no hook of its own; this library exists only in the test build.
 *
 * What it does is the same on every platform and lives in fault_inject.c;
 * how it gets in front of the C library differs and lives in
 * fault_inject_linux.c (overrides found first by the dynamic linker) and
 * fault_inject_macos.c (an interpose table read by dyld), one of which the
 * build picks.
 *
 * Environment:
 *   BP_FAULT_TRACE=FILE   append one line per disk-changing call:
 *                         "<n>\t<class>\t<argument>[\t<argument>]"
 *   BP_FAULT_AT=N         act at the N-th counted call (1-based)
 *   BP_FAULT_CLASSES=a,b  count only these classes (default: all)
 *   BP_FAULT_ACTION=kill  SIGKILL right before the call (default)
 *   BP_FAULT_ACTION=stop  SIGSTOP right before the call, which is then made
 *                         once the process is continued (SIGCONT): a test
 *                         can change the disk at that instant
 *   BP_FAULT_ACTION=EIO   the call fails with that error instead (also
 *                         ENOSPC, EXDEV, EACCES, EROFS, EPERM, or a number)
 *   BP_FAULT_TRACE_OUTPUT=1   also trace each write to standard output or
 *                         error as "output fd1" or "output fd2"; these are
 *                         never counted, so they shift no fault point
 *   BP_FAULT_INSTANT_SLEEP=1   usleep returns at once
 *   BP_FAULT_SHORT_WRITES=1    each write to a file writes at most 7 bytes
 *   BP_FAULT_DROP_SYNC=PATH    a sync of the file or directory at PATH
 *                         returns success without syncing, as if a drive
 *                         had lost it; its trace line ends "\tdropped"
 *   BP_FAULT_EFFECTS=FILE append, after each disk-changing call that was made
 *                         (whatever BP_FAULT_CLASSES says), one line with
 *                         what the call changed, for the power-loss model:
 *       open\t<result>\t<path>\t<flags>\t<inode before>\t<inode after>\t<directory inode>
 *       write\t<result>\t<inode>\t<offset>\t<the bytes written, in hex>
 *       fsync\t<result>\t<inode>\t<1 if dropped, else 0>   (dirsync likewise)
 *       rename\t<result>\t<from>\t<to>\t<from's directory inode>\t<to's directory inode>\t<flags>
 *                         (exchange likewise)
 *       stamp\t<result>\t<path>\t<inode>
 *       chmod\t<result>\t<inode>
 *       unlink\t<result>\t<path>\t<directory inode>
 *     An inode is "<device>:<inode number>", or "-" where there is none.
 *     The open flags are the platform's own; the rename flags are written
 *     as Linux numbers them on every platform (1 no-replace, 2 exchange),
 *     so that one reader of the log serves both.
 *
 * Classes: open (a file opened for writing or created), write, fsync,
 * dirsync (a sync of a directory), rename, exchange, stamp (utimes and
 * relatives), chmod (fchmod), unlink.  A sync is fsync and its relatives,
 * and on macOS also fcntl(F_FULLFSYNC).
 */
#ifndef BP_FAULT_INJECT_H
#define BP_FAULT_INJECT_H

#include <stddef.h>
#include <sys/stat.h>
#include <sys/types.h>

/* The flags of the rename effects line. */
enum { FAULT_RENAME_NOREPLACE = 1, FAULT_RENAME_EXCHANGE = 2 };

typedef char inode_text[64];

#define FAIL_WITH(err) \
  do {                 \
    errno = (err);     \
    return -1;         \
  } while (0)

/* Called before each disk-changing call.  Returns 0 to go on with the real
 * call, or an error number that the call must fail with. */
int fault_before(const char *cls, const char *a, const char *b);
/* fault_before for a call that names its entries relative to directory
 * descriptors: the trace shows each as a whole path (the descriptor's path,
 * a slash and the name), as a call by path would have named it. */
int fault_before_at(const char *cls, int fd1, const char *a, int fd2, const char *b);
/* The effects file, or NULL when no effects are wanted. */
const char *fault_effects_file(void);

void fault_inode_of_fd(int fd, inode_text out);
/* flags: AT_SYMLINK_NOFOLLOW for the entry itself, 0 for what it leads to. */
void fault_inode_at(int dirfd, const char *path, int flags, inode_text out);
const char *fault_fd_name(int fd, char *buf, size_t size);

/* The halves around each kind of call; the "after" halves keep errno. */
int fault_open_before(int dirfd, const char *path, int flags, inode_text was);
void fault_open_after(int result, int dirfd, const char *path, int flags, const inode_text was);

/* May shorten *count (BP_FAULT_SHORT_WRITES); sets *offset for the effect. */
int fault_write_before(int fd, size_t *count, off_t *offset);
void fault_write_after(ssize_t result, int fd, const void *buf, off_t offset);

struct fault_sync {
  const char *cls;
  int dropped;
};
int fault_sync_before(int fd, struct fault_sync *sync);
void fault_sync_after(const struct fault_sync *sync, int fd, int result);

/* flags as in the effects line. */
void fault_rename_after(const char *cls, int result, int fd1, const char *from, int fd2,
                        const char *to, unsigned int flags);
/* The stamps through a descriptor name the file by the path it was opened
 * at, as the program's messages do: fault_path_of_fd gives it. */
void fault_stamp_after(int result, const char *path, int dirfd, int at_flags);
void fault_stamp_fd_after(int result, const char *path, int fd);
void fault_chmod_after(int result, int fd);
void fault_unlink_after(int result, const char *path);

/* Whether usleep is to return at once. */
int fault_instant_sleep(void);

/* ---- Provided by the platform's file. ---- */

/* Appends `n` bytes to `file` without passing through the interposed calls:
 * the interposer must not count or trace itself. */
void fault_append(const char *file, const char *line, size_t n);
/* Sends `sig` to this process. */
void fault_signal_self(int sig);
/* The path an open file descriptor refers to, or "" if unknown. */
void fault_path_of_fd(int fd, char *out, size_t size);

#endif
