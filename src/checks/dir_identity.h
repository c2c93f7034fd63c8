// A probed directory identity held against the journal's record of it.
#pragma once

#include <cstdint>
#include <string_view>

#include "moves/moves.h"

// Lenient read-back of a recorded number: leading white space and one sign,
// digits up to the first non-digit, 0 when there is none; never an error and
// no undefined behaviour on overflow (the value wraps modulo 2^64).
std::int64_t recorded_signed(std::string_view text);
std::uint64_t recorded_unsigned(std::string_view text);

// The recorded "dev" read back as the identity holds a device number.
std::int32_t recorded_dev(std::string_view recorded);

// The recorded "dev" and a probed identity lie on one volume (low 32 bits).
bool same_volume(std::string_view recorded_dev, const DirIdentity& probed);
// The recorded inode number and a probed identity are one directory (64 bits).
bool same_directory(std::string_view recorded_ino, const DirIdentity& probed);
