// What tells a build from a directory made the same way on another volume.
// Inode numbers are handed out in the same order on every fresh volume of a
// kind, so two volumes laid out alike hold directories of the same numbers;
// the time a directory was made is its own.
#pragma once

#include <optional>
#include <string>

#include "journal/journal.h"
#include "moves/moves.h"

// The birth time of the bundle `name` of the app directory as the record
// keeps it, "<seconds>.<nanoseconds>" with nine digits after the point; ""
// when the file system gives none.
std::string birth_text_at(const AppDir& app, const char* name);

// Appends the birth times of the previous and the new build to the record
// under their keys (swap_record.h), or nothing when the file system gave
// either none: then the record has no fingerprint, and a volume that comes
// back under another device number is never taken back.
void record_birth_times(JournalTable& table, const std::optional<BirthTime>& previous,
                        const std::optional<BirthTime>& fresh);
