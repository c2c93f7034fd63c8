// The journal: a small file of "key TAB value LF" lines, its in-memory table,
// its reader and its crash-safe writer.  Reading and writing end the process
// through fail() when they fail.  Two functions answer instead: journal_parse,
// the reader's work on bytes already read, reports what it found, for the
// reader to word and for the fuzz target to check; journal_temp_refusal is
// asked by status and by recover, which may move a build before it writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "fail.h"
#include "journal/limits.h"
#include "sizes.h"

// An entry's key and value are NUL-terminated texts in its table's arena;
// the value may be rewritten in place within `value_room` bytes.
struct JournalEntry {
  const char* key;
  char* value;
  std::size_t value_room;
};

// Entries 0 .. count-1 are in use, in file order.  Keys need not be unique:
// lookups and updates act on the first entry with a key.  The texts lie one
// after another in `arena`, so a step's fifteen short entries share a page
// or two: a table of fixed slots of the longest text touched a fresh page
// per key and per value in every short-lived process.  Setting count to 0
// empties the table.  Its entries point into it, so it is never copied.
struct JournalTable {
  JournalTable() = default;
  JournalTable(const JournalTable&) = delete;
  JournalTable& operator=(const JournalTable&) = delete;

  JournalEntry entries[kJournalEntriesMax];
  std::uint64_t count;
  std::size_t arena_used;
  char arena[kJournalArenaMax];
};

enum class JournalParse { ok, malformed_line, too_many_entries, no_schema };

// The reader's work on a file's bytes, without ending the process: fills the
// table and tells the first problem found, in file order.  A physical line
// longer than kJournalLineMax bytes before its LF is taken in pieces of
// kJournalPieceMax bytes, each read as a line of its own.
JournalParse journal_parse(JournalTable& table, const char* data, std::size_t size);

// Replaces the table's contents with the file's entries.  Fails on an
// unreadable file; refuses ("refusing journal %s: ...") a symbolic link at
// the path, and a file that is not a regular file, is owned by another user
// than the effective one, can be written by group or others, or carries an
// access control list that grants access; fails on a malformed line, a
// 33rd entry, a read error, or a file without a "schema" key.  Opens
// without blocking, so a FIFO there is refused at once, and takes the file
// in one read.  Never changes anything on disk.
void journal_read(JournalTable& table, const char* path);

// The value of the first entry whose key equals `key`, or none.  The view
// points into the table (so it is NUL-terminated) and stays readable until
// the table is read or emptied again; after its key is set, look it up
// again.
std::optional<std::string_view> journal_get(const JournalTable& table, std::string_view key);

// The same value as a NUL-terminated text in the table, or null when the key
// is absent: for callers that hand it on as a C string.
const char* journal_text(const JournalTable& table, std::string_view key);

// Sets the first entry with `key` to `value` (cut to 4095 bytes), or appends
// one.  Refuses a value holding LF, TAB or CR, and a new key on a full table.
void journal_set(JournalTable& table, const char* key, std::string_view value);

// Replaces the file at `path` with the table, so that a crash or power loss
// at any instant leaves the complete old or the complete new journal:
//   1. create "<path>.tmp" afresh, mode 0600 (O_EXCL, never through a link);
//      only if the name is taken, remove what is there (a directory stays
//      and fails the write) and create once more; set the mode to 0600
//      where the umask cut it
//                       -- crash after: old journal, temporary file may exist
//   2. write all lines with one write
//                       -- crash after: old journal, partial temporary file
//   3. fsync, close     -- crash after: old journal, complete temporary file
//   4. check that the temporary name still holds the file written, then
//      rename it over path
//                       -- crash after: new journal (rename maybe not durable)
//   5. fsync the directory -- the rename is durable
// A failure in steps 1-4 leaves the old journal byte for byte and, after the
// temporary file was created, no temporary file of this run's (a file that
// replaced it at its name is left alone); a failure in step 5 is not
// reported.
void journal_write_atomic(const JournalTable& table, const char* path);

// What journal_write_atomic would fail with at the temporary name, found
// without changing anything: "refusing journal path %s: too long" when the
// name does not fit, "cannot write journal %s.tmp: Is a directory" when a
// directory lies there (a write never removes one); none otherwise.
std::optional<Refusal> journal_temp_refusal(const char* journal_path);

// Whether this user may make entries in the journal's directory (its modes;
// a volume not mounted read-only): 0, or -1 with errno.  Every writer makes
// its temporary file there, and the lock file when there is none yet.
int journal_dir_writable(const char* journal_path);
