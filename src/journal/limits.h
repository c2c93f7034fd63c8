// Fixed sizes of the journal.  All its text lives in buffers of these sizes;
// nothing is allocated on the heap.
#pragma once

#include <cstddef>

// A journal key or value: at most kJournalTextMax - 1 bytes of text.
inline constexpr std::size_t kJournalTextMax = 4096;
inline constexpr std::size_t kJournalEntriesMax = 32;
// Longest journal line the writer produces: key, TAB, value, LF.
inline constexpr std::size_t kJournalLineMax = 2 * (kJournalTextMax - 1) + 2;
static_assert(kJournalLineMax == 8192);
// Formatted numbers of the swap record.
inline constexpr std::size_t kNumberMax = 64;
