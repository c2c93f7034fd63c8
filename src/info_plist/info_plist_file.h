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
// unused).  The lookup is CoreFoundation's (docs/info-plist.md, "Where the
// Info dictionary is read from"):
//
// - the folder: Contents/ when the bundle has an entry of that name in any
//   letter case that is a directory or a symbolic link (even one leading
//   nowhere), otherwise Resources/, otherwise "Support Files/", likewise,
//   otherwise the bundle directory itself (a flat bundle).  A bundle with
//   a Wrapper directory and a WrappedBundle link has no value here;
// - in that folder, by their canonical names: Info-macos.plist, and
//   Info.plist when Info-macos.plist cannot be read (none there, a
//   directory).  A file that is read but empty or damaged gives no value;
//   it is not passed over.
//
// The usual bundle, with Contents spelt exactly, is decided without
// listing anything; only otherwise is the bundle directory listed, once.
// The open never waits (a FIFO planted under the name must not stall the
// process), and what is read must be a regular file of at most
// kInfoPlistMaxBytes: a FIFO or a larger file gives no value rather than
// being passed over.  On failure `data` is null and errno says why: ENOENT
// when there is no file, EINVAL when it is not a regular file, EFBIG when
// it is too large, EAGAIN when it grew while being read, or the error of
// the failed call.
InfoPlistBytes info_plist_read_at(int dir_fd, const char* bundle);
