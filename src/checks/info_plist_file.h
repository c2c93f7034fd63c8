// Where a bundle keeps its Info.plist, and the checks made before anything
// reads it: both readers of the Info dictionary, ours and CoreFoundation,
// go through here.
#pragma once

#include <cstddef>

inline constexpr const char* kInfoPlistName = "Info.plist";

// Opens the file `name` of the bundle directory at `bundle_path` for
// reading: Contents/`name`, or `name` at the root of a bundle that has no
// Contents/`name` at all.  A Contents/`name` that exists but cannot be opened
// does not fall back to the root one, so a damaged or unreadable bundle is
// never judged by a stray file beside it.
//
// The open never waits (a FIFO planted under the name must not stall the
// process), and what it opens must be a regular file of at most
// kInfoPlistMaxBytes; `size` receives its size.  Returns the descriptor,
// which the caller closes, or -1 with errno set: ENOENT when there is no such
// file, EINVAL when it is not a regular file, EFBIG when it is too large, or
// the error of the failed call.
int info_plist_open(const char* bundle_path, const char* name, std::size_t& size);
