// The path buffer size, shared by every subsystem: command-line paths, the
// journal's temporary name and the hold path are copied into buffers of
// this size.
#pragma once

#include <cstddef>

// A path buffer: at most kPathMax - 1 bytes of text and the terminator.
inline constexpr std::size_t kPathMax = 1024;
