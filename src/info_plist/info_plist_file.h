// Where a bundle keeps its Info dictionary, the checks made before it is
// read, and the read: both readers of the Info dictionary, ours and
// CoreFoundation's parser, are handed the bytes read here, so they read the
// same file, and only after it passed the checks.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

// The whole of the file the Info dictionary is read from.
struct InfoPlistBytes {
  std::unique_ptr<char[]> data;  // null when there is nothing to read
  std::size_t size = 0;
  std::string_view text() const { return {data.get(), size}; }
};

// Reads the file the Info dictionary of the bundle directory `bundle` is
// read from, `bundle` being relative to the directory open at `dir_fd`, or
// "" for that directory itself (whose descriptor stays open, its offset
// unused).  The file is the first candidate of the lookup rule:
//
// - the folder holding it is Contents/ when the bundle has one, otherwise
//   Resources/ (the old layout), otherwise "Support Files/", otherwise the
//   bundle directory itself (a flat bundle).  Each is a directory; an exact
//   match of any of the three wins over a match that differs in letter case
//   only, so "contents/" counts on a volume that tells cases apart;
// - in that folder, Info-macos.plist comes before Info.plist, each matched
//   the same way (exact spelling first, then regardless of case).
//
// The open never waits (a FIFO planted under the name must not stall the
// process), and what it opens must be a regular file of at most
// kInfoPlistMaxBytes.  A first candidate that fails these checks is not
// passed over for the next, so a damaged or unreadable file is never judged
// by a stray one beside it.  On failure `data` is null and errno says why:
// ENOENT when there is no candidate, EINVAL when it is not a regular file,
// EFBIG when it is too large, or the error of the failed call.
InfoPlistBytes info_plist_read_at(int dir_fd, const char* bundle);
