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

// The whole journal is written from one buffer with one write: the longest
// file the writer produces is a full table of longest lines.
inline constexpr std::size_t kJournalFileMax = kJournalEntriesMax * kJournalLineMax;
static_assert(kJournalFileMax == 262144);

// The reader takes a physical line in pieces of at most this many bytes (the
// longest line and one byte more, so that a longest line arrives whole with
// its LF); a longer line goes on in further pieces, each read as a line.
inline constexpr std::size_t kJournalPieceMax = kJournalLineMax + 1;
// The reader takes the file in one read into a buffer of this size.  Every
// piece after the 32nd entry ends the reading with "too many entries" or
// "malformed line", so the first 33 pieces decide the outcome for any file,
// and 33 pieces fit: a file longer than the buffer reads as the whole file
// would.
inline constexpr std::size_t kJournalReadMax = (kJournalEntriesMax + 1) * kJournalPieceMax;
static_assert(kJournalReadMax > kJournalFileMax, "every journal the writer writes is read whole");

// The journal table's texts, one after another.  Each entry holds its key
// (at most kJournalTextMax bytes with its NUL) and its value, whose room at
// least doubles, up to kJournalTextMax, whenever a longer value no longer
// fits: the rooms an entry's value ever takes add up to less than three
// times kJournalTextMax, so no sequence of sets outgrows the arena.
inline constexpr std::size_t kJournalArenaMax = kJournalEntriesMax * 4 * kJournalTextMax;

// Formatted numbers of the swap record.
inline constexpr std::size_t kNumberMax = 64;
