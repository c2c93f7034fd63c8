// What tells a build from a directory made the same way on another volume.
// Inode numbers are handed out in the same order on every fresh volume of a
// kind, so two volumes laid out alike hold directories of the same numbers;
// the time a directory was made is its own.
#pragma once

#include "journal/journal.h"

// Appends the birth times of the bundles at `dest` and `staged` to the
// record under their keys (swap_record.h), or nothing when the file system
// gives either none: then the record has no fingerprint.
void record_birth_times(JournalTable& table, const char* dest, const char* staged);

// Whether the directories at `previous_at` and `new_at`, found by the
// recorded inode numbers on a volume that came back under another device
// number, are the recorded builds: each was made when the recorded build
// was (a record without both birth times proves nothing and is never
// taken), carries the recorded identifier, and has the recorded short
// version wherever its version can be read and the record holds one.
bool same_builds_as_recorded(const JournalTable& table, const char* previous_at,
                             const char* new_at);
