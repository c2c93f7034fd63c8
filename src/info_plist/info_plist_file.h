// Where a bundle keeps its Info dictionary, and the checks made before
// anything reads it: both readers of the Info dictionary, ours and
// CoreFoundation, go through here, so they read the same file.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The files the Info dictionary may be read from, as paths relative to the
// bundle directory at `bundle_path`, in the order CoreFoundation tries them;
// only files that exist are listed.  The rule is CoreFoundation's:
//
// - the folder holding them is Contents/ when the bundle has one, otherwise
//   Resources/ (the old layout), otherwise "Support Files/", otherwise the
//   bundle directory itself (a flat bundle).  Each is a directory; an exact
//   match of any of the three wins over a match that differs in letter case
//   only, so "contents/" counts on a volume that tells cases apart;
// - in that folder, Info-macos.plist comes before Info.plist, each matched
//   the same way (exact spelling first, then regardless of case).
//
// A bundle with an empty Contents/ has no candidate at all: an Info.plist at
// its root is never read, as CoreFoundation never reads it.  A directory that
// cannot be listed is searched by the exact names alone.
std::vector<std::string> info_plist_candidates(const char* bundle_path);

// Opens the file the Info dictionary is read from, the first candidate, for
// reading.  The open never waits (a FIFO planted under the name must not
// stall the process), and what it opens must be a regular file of at most
// kInfoPlistMaxBytes; `size` receives its size.  A first candidate that
// fails these checks is not passed over for the next, so a damaged or
// unreadable file is never judged by a stray one beside it.  Returns the
// descriptor, which the caller closes, or -1 with errno set: ENOENT when
// there is no candidate, EINVAL when it is not a regular file, EFBIG when it
// is too large, or the error of the failed call.
int info_plist_open(const char* bundle_path, std::size_t& size);

// Whether every candidate passes the checks of info_plist_open:
// CoreFoundation may read any of them, with a blocking open and whole.  A
// file gone since the folder was listed is passed over, since nothing can
// read it.
bool info_plist_candidates_pass_checks(const char* bundle_path);
