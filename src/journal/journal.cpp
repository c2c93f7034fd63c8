#include "journal/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "fail.h"
#include "platform/acl.h"
#include "platform/durable.h"
#include "platform/io.h"
#include "platform/user.h"

namespace {

// A value's room is at least this: the phase and pending marker change
// in place between the short words of the record.
constexpr std::size_t kValueRoomMin = 32;

// Keys and values are cut silently to kJournalTextMax - 1 bytes.
std::size_t cut_length(std::string_view text) {
  return text.size() < kJournalTextMax - 1 ? text.size() : kJournalTextMax - 1;
}

// `room` bytes at the end of the arena.  limits.h shows why the arena
// holds every sequence of sets and reads.
char* arena_take(JournalTable& table, std::size_t room) {
  if (room > kJournalArenaMax - table.arena_used) bug("journal table full");
  char* at = table.arena + table.arena_used;
  table.arena_used += room;
  return at;
}

// memmove: the text may be a view of the table's own arena.
void put_text(char* dst, std::string_view text, std::size_t length) {
  std::memmove(dst, text.data(), length);
  dst[length] = '\0';
}

void append_entry(JournalTable& table, std::string_view key, std::string_view value) {
  // An empty table holds no text, whatever emptied it.
  if (table.count == 0) table.arena_used = 0;
  JournalEntry& entry = table.entries[table.count++];
  const std::size_t key_len = cut_length(key);
  char* key_text = arena_take(table, key_len + 1);
  put_text(key_text, key, key_len);
  entry.key = key_text;
  const std::size_t value_len = cut_length(value);
  entry.value_room = value_len + 1 > kValueRoomMin ? value_len + 1 : kValueRoomMin;
  entry.value = arena_take(table, entry.value_room);
  put_text(entry.value, value, value_len);
}

// Removes the temporary file without disturbing the error of the call that
// failed, which is the one the message reports.
void discard_temp(const char* temp_path, int saved_errno) {
  unlink(temp_path);
  errno = saved_errno;
}

// "<path>.tmp" into `out`; false when it does not fit.  A cut temporary name
// could equal the journal path itself, and opening it with O_TRUNC would
// destroy the live journal.
bool temp_name(const char* path, char (&out)[kPathMax]) {
  const int n = std::snprintf(out, sizeof out, "%s.tmp", path);
  return n >= 0 && static_cast<std::size_t>(n) < sizeof out;
}

// What the writer ends with when the temporary file cannot be made.
Refusal cannot_write(const char* temp_path, int err) {
  return refusal("cannot write journal %s: %s", temp_path, std::strerror(err));
}

// Whether an entry at the temporary name stays there and fails the write
// (EISDIR): a directory.  unlink of one fails differently across systems,
// and removing a tree is never this program's business.
bool stays_at_temp_name(const char* temp_path) {
  struct stat st;
  return lstat(temp_path, &st) == 0 && S_ISDIR(st.st_mode);
}

// The temporary file is always created afresh, so nothing already at its
// name is ever written through: not a symbolic link, not a hard link to some
// other file (truncating would destroy it), not a FIFO (opening would wait
// for a reader), and not a file that another user planted with their own
// owner and mode, to rewrite the journal later.
int create_temp(const char* temp_path) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = open(temp_path, kFlags, 0600);
  if (fd >= 0 || errno != EEXIST) return fd;
  // Taken: a leftover of a run that was stopped, or something planted.
  // Unlink removes a link itself, never its target.
  if (stays_at_temp_name(temp_path)) {
    errno = EISDIR;
    return -1;
  }
  if (unlink(temp_path) != 0) return -1;
  return open(temp_path, kFlags, 0600);
}

}  // namespace

std::optional<Refusal> journal_temp_refusal(const char* journal_path) {
  char temp_path[kPathMax];
  if (!temp_name(journal_path, temp_path)) {
    return refusal("refusing journal path %s: too long", journal_path);
  }
  if (stays_at_temp_name(temp_path)) return cannot_write(temp_path, EISDIR);
  // Where the temporary file cannot be made, the write fails the same way.
  if (journal_dir_writable(journal_path) != 0) return cannot_write(temp_path, errno);
  return std::nullopt;
}

int journal_dir_writable(const char* journal_path) {
  const std::string dir(dir_part(journal_path));
  return faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? 0 : -1;
}

JournalParse journal_parse(JournalTable& table, const char* data, std::size_t size) {
  // Emptying the table is count = 0: nothing reads past count, while
  // clearing the arena would touch every page of it on each run of a
  // short-lived process.
  table.count = 0;
  table.arena_used = 0;
  std::size_t at = 0;
  while (at < size) {
    // A piece ends after its LF, or after kJournalPieceMax bytes when none
    // comes sooner: a longer physical line goes on in pieces, each handled
    // as a line of its own.
    const char* line = data + at;
    const std::size_t room = size - at < kJournalPieceMax ? size - at : kJournalPieceMax;
    const auto* lf = static_cast<const char*>(std::memchr(line, '\n', room));
    const std::size_t piece = lf != nullptr ? static_cast<std::size_t>(lf - line) + 1 : room;
    at += piece;
    // The text ends at the first CR, LF or NUL.
    std::size_t len = 0;
    while (len < piece && line[len] != '\r' && line[len] != '\n' && line[len] != '\0') ++len;
    const char* tab = static_cast<const char*>(std::memchr(line, '\t', len));
    if (tab == nullptr || tab == line) return JournalParse::malformed_line;
    if (table.count == kJournalEntriesMax) return JournalParse::too_many_entries;
    const std::size_t key_len = static_cast<std::size_t>(tab - line);
    append_entry(table, std::string_view(line, key_len),
                 std::string_view(tab + 1, len - key_len - 1));
  }
  if (!journal_get(table, "schema")) return JournalParse::no_schema;
  return JournalParse::ok;
}

void journal_read(JournalTable& table, const char* path) {
  table.count = 0;
  // O_NONBLOCK: a FIFO at the journal path must be refused, not waited on.
  // O_NOFOLLOW: a link there is refused, not read through (see below).
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    // Whoever can write the journal's directory could have left a link to
    // another journal of the same owner, and the checks below would pass
    // on what it leads to.
    if (err == ELOOP && is_link_at(AT_FDCWD, path))
      fail("refusing journal %s: a symbolic link", path);
    fail("cannot read journal %s: %s", path, std::strerror(err));
  }
  struct stat st;
  if (fstat(fd, &st) != 0) fail("cannot read journal %s: %s", path, std::strerror(errno));
  // The journal's paths and inode numbers steer every move, and the app
  // directory that the path policy checks them against comes from it too:
  // it is trusted only if nobody but the user running the step could have
  // written it.
  if (!S_ISREG(st.st_mode)) fail("refusing journal %s: not a regular file", path);
  if (st.st_uid != effective_uid()) fail("refusing journal %s: owned by another user", path);
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    fail("refusing journal %s: writable by group or others", path);
  }
  if (acl_grants_access(fd))
    fail("refusing journal %s: an access control list grants access to it", path);

  // One read takes the whole file.  Its size is known, so a second read to
  // see the end is made only if the first one was short; a file whose size
  // says nothing (0) is read until its end.  Only the first kJournalReadMax
  // bytes can matter (limits.h).
  static char buffer[kJournalReadMax];
  const auto expected = static_cast<std::size_t>(st.st_size);
  const ssize_t got = read_all(fd, buffer, sizeof buffer, expected);
  close(fd);
  if (got < 0) fail("journal %s read failed", path);
  const auto size = static_cast<std::size_t>(got);
  switch (journal_parse(table, buffer, size)) {
    case JournalParse::ok:
      return;
    case JournalParse::malformed_line:
      fail("journal %s has a malformed line", path);
    case JournalParse::too_many_entries:
      fail("journal %s has too many entries", path);
    case JournalParse::no_schema:
      fail("journal %s has no schema", path);
  }
  bug("journal parse outcome not handled");
}

const char* journal_text(const JournalTable& table, std::string_view key) {
  for (std::uint64_t i = 0; i < table.count; ++i) {
    if (key == table.entries[i].key) return table.entries[i].value;
  }
  return nullptr;
}

std::optional<std::string_view> journal_get(const JournalTable& table, std::string_view key) {
  const char* text = journal_text(table, key);
  if (text == nullptr) return std::nullopt;
  return std::string_view(text);
}

void journal_set(JournalTable& table, const char* key, std::string_view value) {
  if (value.find_first_of("\n\t\r") != std::string_view::npos) {
    fail("refusing journal value for %s: control characters", key);
  }
  const std::size_t value_len = cut_length(value);
  for (std::uint64_t i = 0; i < table.count; ++i) {
    JournalEntry& entry = table.entries[i];
    if (std::strcmp(entry.key, key) != 0) continue;
    if (value_len + 1 > entry.value_room) {
      // Moved to a room at least twice as large (limits.h): the old text
      // stays behind unused.
      const std::size_t doubled =
          2 * entry.value_room < kJournalTextMax ? 2 * entry.value_room : kJournalTextMax;
      entry.value_room = value_len + 1 > doubled ? value_len + 1 : doubled;
      entry.value = arena_take(table, entry.value_room);
    }
    put_text(entry.value, value, value_len);
    return;
  }
  if (table.count == kJournalEntriesMax) fail("journal has too many entries");
  append_entry(table, key, value);
}

void journal_write_atomic(const JournalTable& table, const char* path) {
  char temp_path[kPathMax];
  if (!temp_name(path, temp_path)) fail("refusing journal path %s: too long", path);

  int fd = create_temp(temp_path);
  if (fd < 0) fail_with(cannot_write(temp_path, errno));
  // The file's identity, to see before the rename that the name still holds
  // it; and its mode, which the process's umask may have cut below 0600
  // (under 0477 the journal would be 0200, and its owner could not read it
  // back at the next step).
  struct stat written;
  if (fstat(fd, &written) != 0 || ((written.st_mode & 07777) != 0600 && fchmod(fd, 0600) != 0)) {
    int saved = errno;
    close(fd);
    discard_temp(temp_path, saved);
    fail_with(cannot_write(temp_path, saved));
  }

  // The whole table in one buffer, written at once.  It fits: every text in
  // the table is cut to kJournalTextMax - 1 bytes, so each of the at most
  // kJournalEntriesMax lines holds at most kJournalLineMax bytes.
  static char text[kJournalFileMax];
  std::size_t size = 0;
  for (std::uint64_t i = 0; i < table.count; ++i) {
    const JournalEntry& entry = table.entries[i];
    const std::size_t key_len = std::strlen(entry.key);
    const std::size_t value_len = std::strlen(entry.value);
    std::memcpy(text + size, entry.key, key_len);
    size += key_len;
    text[size++] = '\t';
    std::memcpy(text + size, entry.value, value_len);
    size += value_len;
    text[size++] = '\n';
  }
  if (write_all(fd, text, size) != 0) {
    int saved = errno;
    close(fd);
    discard_temp(temp_path, saved);
    fail("journal write failed: %s", std::strerror(saved));
  }

  int sync_result = durable_fsync(fd);
  int sync_errno = errno;
  // Some file systems (network ones among them) report a failed write only
  // when the file is closed: then the temporary file is not known to hold
  // the journal, and the write failed.
  int close_result = close(fd);
  int close_errno = errno;
  if (sync_result != 0) {
    discard_temp(temp_path, sync_errno);
    fail("journal fsync failed: %s", std::strerror(sync_errno));
  }
  if (close_result != 0) {
    discard_temp(temp_path, close_errno);
    fail("journal write failed: %s", std::strerror(close_errno));
  }

  // Another process could have removed or replaced the temporary file since
  // it was created (a program that takes no lock, or someone by hand), and
  // the rename would then put its file in place of the journal.  What is at
  // the name then is not this run's to remove.
  struct stat now;
  if (lstat(temp_path, &now) != 0) fail("journal rename failed: %s", std::strerror(errno));
  if (now.st_dev != written.st_dev || now.st_ino != written.st_ino) {
    fail("journal rename failed: %s is no longer the file written", temp_path);
  }
  if (std::rename(temp_path, path) != 0) {
    int saved = errno;
    discard_temp(temp_path, saved);
    fail("journal rename failed: %s", std::strerror(saved));
  }
  sync_parent_dir(path);
}
