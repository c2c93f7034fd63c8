#include "journal/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/fail.h"
#include "journal/durable.h"

namespace {

// Keys and values are cut silently to what the table holds.
template <std::size_t N>
void copy_cut(char (&dst)[N], std::string_view src) {
  std::size_t n = src.size() < N - 1 ? src.size() : N - 1;
  std::memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

// Writes all of `data`, continuing short writes and retrying interrupted
// ones.  Returns 0, or -1 with errno set.
int write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) {
      errno = EIO;
      return -1;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

// Removes the temporary file without disturbing the error of the call that
// failed, which is the one the message reports.
void discard_temp(const char* temp_path, int saved_errno) {
  unlink(temp_path);
  errno = saved_errno;
}

// The temporary file is always created afresh, so nothing already at its
// name is ever written through: not a symbolic link, not a hard link to some
// other file (truncating would destroy it), not a FIFO (opening would wait
// for a reader), and not a file that another user planted in a shared
// directory with their own owner and mode, to rewrite the journal later.
int create_temp(const char* temp_path) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = open(temp_path, kFlags, 0600);
  if (fd >= 0 || errno != EEXIST) return fd;
  // Taken: a leftover of a run that was stopped, or something planted.
  // Unlink removes a link itself, never its target.  A directory stays
  // where it is (unlink of one fails differently across systems, so it is
  // recognised first).
  struct stat st;
  if (lstat(temp_path, &st) == 0 && S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return -1;
  }
  if (unlink(temp_path) != 0) return -1;
  return open(temp_path, kFlags, 0600);
}

}  // namespace

JournalParse journal_parse(JournalTable& table, std::FILE* file) {
  // Emptying the table is count = 0: every stored text is NUL-terminated
  // and nothing reads past count, while clearing all 256 KiB would touch
  // every page of the table on each run of a short-lived process.
  table.count = 0;
  // One read takes at most kJournalLineMax + 1 bytes, so a longer physical
  // line arrives in pieces, each handled as a line of its own.
  char line[kJournalLineMax + 2];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    // The text ends at the first CR, LF or NUL.
    std::size_t len = std::strcspn(line, "\r\n");
    const char* tab = static_cast<const char*>(std::memchr(line, '\t', len));
    if (tab == nullptr || tab == line) return JournalParse::malformed_line;
    if (table.count == kJournalEntriesMax) return JournalParse::too_many_entries;
    JournalEntry& entry = table.entries[table.count++];
    std::size_t key_len = static_cast<std::size_t>(tab - line);
    copy_cut(entry.key, std::string_view(line, key_len));
    copy_cut(entry.value, std::string_view(tab + 1, len - key_len - 1));
  }
  if (std::ferror(file) != 0) return JournalParse::read_failed;
  if (!journal_get(table, "schema")) return JournalParse::no_schema;
  return JournalParse::ok;
}

void journal_read(JournalTable& table, const char* path) {
  table.count = 0;
  // O_NONBLOCK: a FIFO at the journal path must be refused, not waited on.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) fail("cannot read journal %s: %s", path, std::strerror(errno));
  struct stat st;
  if (fstat(fd, &st) != 0) fail("cannot read journal %s: %s", path, std::strerror(errno));
  // The journal's paths and inode numbers steer every move, and the app
  // directory that the path policy checks them against comes from it too:
  // it is trusted only if nobody but the user running the step could have
  // written it.
  if (!S_ISREG(st.st_mode)) fail("refusing journal %s: not a regular file", path);
  if (st.st_uid != geteuid()) fail("refusing journal %s: owned by another user", path);
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    fail("refusing journal %s: writable by group or others", path);
  }
  std::FILE* file = fdopen(fd, "r");
  if (file == nullptr) fail("cannot read journal %s: %s", path, std::strerror(errno));
  JournalParse result = journal_parse(table, file);
  std::fclose(file);
  switch (result) {
    case JournalParse::ok:
      return;
    case JournalParse::malformed_line:
      fail("journal %s has a malformed line", path);
    case JournalParse::too_many_entries:
      fail("journal %s has too many entries", path);
    case JournalParse::read_failed:
      fail("journal %s read failed", path);
    case JournalParse::no_schema:
      fail("journal %s has no schema", path);
  }
  std::abort();  // every outcome is handled above
}

std::optional<std::string_view> journal_get(const JournalTable& table, std::string_view key) {
  for (std::uint64_t i = 0; i < table.count; ++i) {
    if (key == table.entries[i].key) return std::string_view(table.entries[i].value);
  }
  return std::nullopt;
}

void journal_set(JournalTable& table, const char* key, std::string_view value) {
  if (value.find_first_of("\n\t\r") != std::string_view::npos) {
    fail("refusing journal value for %s: control characters", key);
  }
  for (std::uint64_t i = 0; i < table.count; ++i) {
    if (std::strcmp(table.entries[i].key, key) == 0) {
      copy_cut(table.entries[i].value, value);
      return;
    }
  }
  if (table.count == kJournalEntriesMax) fail("journal has too many entries");
  JournalEntry& entry = table.entries[table.count++];
  copy_cut(entry.key, key);
  copy_cut(entry.value, value);
}

void journal_write_atomic(const JournalTable& table, const char* path) {
  char temp_path[kPathMax];
  // A cut temporary name could equal the journal path itself, and opening it
  // with O_TRUNC would destroy the live journal.
  int n = std::snprintf(temp_path, sizeof temp_path, "%s.tmp", path);
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof temp_path) {
    fail("refusing journal path %s: too long", path);
  }

  int fd = create_temp(temp_path);
  if (fd < 0) fail("cannot write journal %s: %s", temp_path, std::strerror(errno));

  char line[kJournalLineMax + 2];
  for (std::uint64_t i = 0; i < table.count; ++i) {
    int len = std::snprintf(line, sizeof line, "%s\t%s\n", table.entries[i].key,
                            table.entries[i].value);
    if (write_all(fd, line, static_cast<std::size_t>(len)) != 0) {
      int saved = errno;
      close(fd);
      discard_temp(temp_path, saved);
      fail("journal write failed: %s", std::strerror(saved));
    }
  }

  int sync_result = durable_fsync(fd);
  int sync_errno = errno;
  close(fd);
  if (sync_result != 0) {
    discard_temp(temp_path, sync_errno);
    fail("journal fsync failed: %s", std::strerror(sync_errno));
  }

  if (std::rename(temp_path, path) != 0) {
    int saved = errno;
    discard_temp(temp_path, saved);
    fail("journal rename failed: %s", std::strerror(saved));
  }
  sync_parent_dir(path);
}
