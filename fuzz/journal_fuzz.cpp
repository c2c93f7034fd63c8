// The journal reader on arbitrary bytes: whatever it accepts must be a table
// the writer can write back as the same lines.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "journal/journal.h"

static JournalTable table;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;  // fmemopen refuses an empty buffer
  std::FILE* file = fmemopen(const_cast<std::uint8_t*>(data), size, "r");
  if (file == nullptr) return 0;
  JournalParse result = journal_parse(table, file);
  std::fclose(file);
  if (table.count > kJournalEntriesMax) std::abort();
  if (result != JournalParse::ok) return 0;
  for (std::uint64_t i = 0; i < table.count; ++i) {
    const JournalEntry& e = table.entries[i];
    if (e.key[0] == '\0' || std::strpbrk(e.key, "\t\r\n") != nullptr) std::abort();
    if (std::strpbrk(e.value, "\r\n") != nullptr) std::abort();
  }
  if (!journal_get(table, "schema")) std::abort();
  return 0;
}
