// A sample update on real directories: an app directory holding the
// installed bundle and a staged new build, and the journal beside it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/support.h"

inline const std::string kBundleId = "com.example.orvanta";

struct Update {
  TempDir dir;
  std::string apps;        // the app directory
  std::string dest;        // apps/Orvanta.app, version 1.0 (the previous build)
  std::string staged;      // apps/.Orvanta-next-2.0.app, version 2.0 (the new build)
  std::string backup;      // apps/.Orvanta-previous-1.0.app
  std::string leftover;    // apps/.Orvanta-next-failed-1.0.app
  std::string journal;     // dir/journal
  std::string hold;        // dir/hold, an empty hold directory
  ino_t previous_ino = 0;  // the identities of the two builds, which renames keep
  ino_t new_ino = 0;
};

// Lays out the bundles (nothing is run).  Each bundle holds a file "build"
// whose content names it ("previous" or "new"), so a test can tell them apart.
void make_update(Update& u);
// The same with the app directory "Applications" under `root` and the
// journal in `journal_dir` (a volume of the test's own, say), with no hold
// directory.  The bundles are made in the same order every time, so that
// two fresh volumes of one kind give them the same inode numbers.
void make_update_at(Update& u, const std::string& root, const std::string& journal_dir);

// make_update, then `prepare` through the binary; the test fails if it does.
void prepare_update(Update& u);

// Runs the given steps in order ("swap", "backup", "rollback", ...), each
// expected to succeed.
void run_steps(const Update& u, const std::vector<std::string>& steps);

// Which build a path holds: "previous", "new", "" when nothing is there,
// "?" for anything else.
std::string build_at(const std::string& path);

// Where the builds lie, one character per name (dest, staged, backup,
// leftover): 'P' the previous build, 'N' the new build (each known by its
// identity, so a copy is neither), '-' nothing, '?' anything else.
using Layout = std::string;
Layout layout(const Update& u);

// Moves the two builds under the names of `l` by renames, which keep their
// identities, so the journal stays true.  A build placed nowhere is parked
// in the scratch directory ("parked-previous", "parked-new"); a '?' in `l`
// makes an empty directory there.  An entry that is neither build is left
// where it is.
void place(const Update& u, const Layout& l);
// Where place() parks build 'P' or 'N'.
std::string parked(const Update& u, char build);

// `text` with "{dest}", "{staged}", "{backup}", "{leftover}", "{journal}",
// "{apps}", "{dir}" and "{hold}" replaced by the update's paths: the one
// placeholder syntax of the tests' expected messages and settings.
std::string expand(const Update& u, std::string text);

// Waits until the journal shows `phase` and `pending` (a run held at its hold
// file).  The bound only keeps a broken build from hanging the suite;
// nothing is measured.
bool wait_for_journal(const Update& u, const std::string& phase, const std::string& pending);

// What journal_value gives for a key the journal lacks, and what the
// editors below take as the value that removes a key.
inline const std::string kAbsent = "<absent>";

// The value of `key` in the journal file (first entry), or kAbsent.
std::string journal_value(const Update& u, const std::string& key);
// The same in a journal's text, or none.
std::optional<std::string> journal_text_value(const std::string& journal, const std::string& key);

// A journal's text with the first entry of `key` given `value`, or one
// appended when there is none (what the program's journal_set does); with
// kAbsent, every entry of `key` removed.
std::string with_value(const std::string& journal, const std::string& key,
                       const std::string& value);
using JournalValues = std::vector<std::pair<std::string, std::string>>;
// with_value for each pair in turn.
std::string with_values(const std::string& journal, const JournalValues& values);
// The same on the update's journal file.
void edit_journal(const Update& u, const JournalValues& values);

// The lines prepare writes after "createdAt" for the update's two builds as
// they lie now (the previous one at dest, the new one at staged): their
// birth times, "destBirth" and "stagedBirth", where the file system records
// them; "" where it does not.
std::string birth_lines(const Update& u);

// What recover does in each of its cases, for the explorations that stop a
// step and check the recovery that follows.  Layouts name what dest, staged,
// backup and leftover hold: 'P' the previous build, 'N' the new one, '-'
// nothing.
struct RecoverCase {
  std::string name;
  std::string line;    // what it prints
  std::string phase;   // recorded phase; for "closed" the phase found
  std::string layout;  // where the builds lie afterwards ("closed": as found)
  std::string again;   // the case a second run takes
};
std::vector<RecoverCase> recover_cases(const Update& u);
RecoverCase recover_case(const Update& u, const std::string& name);
