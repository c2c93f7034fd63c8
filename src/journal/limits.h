// Fixed sizes shared by every subsystem.  All text lives in buffers of these
// sizes; nothing is allocated on the heap except bundle strings.
#pragma once

#include <cstddef>

// A path buffer: at most kPathMax - 1 bytes of text and the terminator.
inline constexpr std::size_t kPathMax = 1024;
// A journal key or value: at most kJournalTextMax - 1 bytes of text.
inline constexpr std::size_t kJournalTextMax = 4096;
inline constexpr std::size_t kJournalEntriesMax = 32;
// Longest journal line the writer produces: key, TAB, value, LF.
inline constexpr std::size_t kJournalLineMax = 2 * (kJournalTextMax - 1) + 2;
static_assert(kJournalLineMax == 8192);
// Formatted numbers of the swap record.
inline constexpr std::size_t kNumberMax = 64;
