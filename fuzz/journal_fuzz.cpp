// The journal reader on arbitrary bytes: whatever it accepts must be a table
// that, written back line by line as the writer does, reads again as the
// same entries; and it must read every input exactly as the line-by-line
// stdio reader it replaced did (fgets into a buffer of kJournalLineMax + 2
// bytes), outcome and entries alike.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "journal/journal.h"

static JournalTable table;
static JournalTable again;  // the table written back and read again

// The earlier reader's table: every key and value in a slot of its own.
struct ReferenceTable {
  struct {
    char key[kJournalTextMax];
    char value[kJournalTextMax];
  } entries[kJournalEntriesMax];
  std::uint64_t count;
};
static ReferenceTable reference;

static bool has_schema(const ReferenceTable& t) {
  for (std::uint64_t i = 0; i < t.count; ++i) {
    if (std::strcmp(t.entries[i].key, "schema") == 0) return true;
  }
  return false;
}

// The earlier reader, kept here as the reference.
static JournalParse reference_parse(ReferenceTable& t, const std::uint8_t* data, std::size_t size) {
  t.count = 0;
  if (size == 0) return JournalParse::no_schema;  // fmemopen refuses an empty buffer
  std::FILE* file = fmemopen(const_cast<std::uint8_t*>(data), size, "r");
  if (file == nullptr) std::abort();
  static char line[kJournalLineMax + 2];
  JournalParse result = JournalParse::ok;
  while (std::fgets(line, sizeof line, file) != nullptr) {
    std::size_t len = std::strcspn(line, "\r\n");
    const char* tab = static_cast<const char*>(std::memchr(line, '\t', len));
    if (tab == nullptr || tab == line) {
      result = JournalParse::malformed_line;
      break;
    }
    if (t.count == kJournalEntriesMax) {
      result = JournalParse::too_many_entries;
      break;
    }
    auto& e = t.entries[t.count++];
    const std::size_t key_len = static_cast<std::size_t>(tab - line);
    const std::size_t value_len = len - key_len - 1;
    const std::size_t k = key_len < kJournalTextMax - 1 ? key_len : kJournalTextMax - 1;
    const std::size_t v = value_len < kJournalTextMax - 1 ? value_len : kJournalTextMax - 1;
    std::memcpy(e.key, line, k);
    e.key[k] = '\0';
    std::memcpy(e.value, tab + 1, v);
    e.value[v] = '\0';
  }
  std::fclose(file);
  if (result == JournalParse::ok && !has_schema(t)) result = JournalParse::no_schema;
  return result;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  JournalParse result = journal_parse(table, reinterpret_cast<const char*>(data), size);
  if (table.count > kJournalEntriesMax) std::abort();

  if (reference_parse(reference, data, size) != result) std::abort();
  if (reference.count != table.count) std::abort();
  for (std::uint64_t i = 0; i < table.count; ++i) {
    if (std::string_view(table.entries[i].key) != reference.entries[i].key) std::abort();
    if (std::string_view(table.entries[i].value) != reference.entries[i].value) std::abort();
  }

  if (result != JournalParse::ok) return 0;
  for (std::uint64_t i = 0; i < table.count; ++i) {
    const JournalEntry& e = table.entries[i];
    if (e.key[0] == '\0' || std::strpbrk(e.key, "\t\r\n") != nullptr) std::abort();
    if (std::strpbrk(e.value, "\r\n") != nullptr) std::abort();
  }
  if (!journal_get(table, "schema")) std::abort();

  // Written back as the writer formats each entry ("%s\t%s\n"), the table
  // reads again as the same entries.
  static char text[kJournalEntriesMax * kJournalLineMax];
  std::size_t used = 0;
  for (std::uint64_t i = 0; i < table.count; ++i) {
    const int n = std::snprintf(text + used, sizeof text - used, "%s\t%s\n", table.entries[i].key,
                                table.entries[i].value);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof text - used) std::abort();
    used += static_cast<std::size_t>(n);
  }
  if (journal_parse(again, text, used) != JournalParse::ok) std::abort();
  if (again.count != table.count) std::abort();
  for (std::uint64_t i = 0; i < table.count; ++i) {
    if (std::string_view(table.entries[i].key) != again.entries[i].key) std::abort();
    if (std::string_view(table.entries[i].value) != again.entries[i].value) std::abort();
  }
  return 0;
}
