// What a power loss can leave on disk, modelled from the calls a program
// really made, in the manner of the published crash-consistency checkers
// (ALICE, OSDI 2014).
//
// The calls come from the fault interposer's effects log
// (BP_FAULT_EFFECTS, tests/fault/fault_inject.h).  Each call that changed
// something belongs to one stream: the entries of one directory (creating,
// renaming, exchanging, removing a name), the data of one file (truncating,
// writing), or the times of one inode (stamps).  A power loss after the
// first k calls keeps, in each stream independently,
//   - every call that an fsync of that stream's file or directory made
//     durable before the loss, and
//   - any program-order prefix of the calls after it.
// An fsync of a file makes only its data durable, not its name; an fsync of
// a directory makes its entries and its own times durable.  Nothing else is
// assumed of the file system, so the disks enumerated here include every one
// that a journalling file system can leave, and more.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

// A disk as far as the model sees it.  Objects are named by inode
// ("<device>:<inode>"), with "#<n>" appended for the n-th file created
// during the recording, since a new file may reuse a freed inode number.
struct Disk {
  // directory inode -> name -> object
  std::map<std::string, std::map<std::string, std::string>> dirs;
  std::map<std::string, std::string> files;  // object -> content
  std::map<std::string, int> stamps;         // object -> stamps that reached the disk
};

struct Op {
  enum class Kind { create, truncate, write, sync, rename, exchange, unlink, stamp };
  Kind kind;
  std::string dir;     // entry calls: the directory's inode
  std::string name;    // entry calls: the name (create, unlink) or the source
  std::string to;      // rename, exchange: the target
  std::string object;  // create: the new file; truncate, write, stamp, sync: the object
  long long offset = 0;
  std::string data;
  std::string text;  // the effects line, for messages
};

// A line the program printed after the first `after` calls.
struct Mark {
  std::size_t after;
  std::string text;
};

struct Recording {
  Disk start;  // durable before the first call
  std::vector<Op> ops;
  std::vector<Mark> marks;
};

// Reads an effects log recorded from `start`: every call that succeeded, in
// order; lines beginning "#" are marks (the rest of the line is the text).
// A dropped sync (BP_FAULT_DROP_SYNC) made nothing durable and is left out.
// Throws std::runtime_error for a line it cannot take (a rename between two
// directories, say, which this model does not cover).
Recording parse_effects(const Disk& start, const std::string& log);

// Every disk that a power loss right after the first `k` calls can leave;
// the same disk may appear more than once.
std::vector<Disk> disks_after(const Recording& rec, std::size_t k);
