/*
 * Builds the sample update on disk, drives it through the real binary, and reads back or
 * rearranges what results. make_update or prepare_update must fill an Update first, since the
 * other helpers take their paths from it. The two inode numbers recorded at creation are what
 * layout() and place() know the builds by, while build_at() goes by the content of the "build"
 * file. The journal editors work on plain text, one "key<TAB>value" entry per line, and
 * edit_journal applies them to the file.
 */
#include "support/update.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "platform/birth.h"

void make_update(Update& u) {
  u.hold = u.dir / "hold";
  std::filesystem::create_directories(u.hold);
  make_update_at(u, u.dir.path, u.dir.path);
}

void make_update_at(Update& u, const std::string& root, const std::string& journal_dir) {
  u.apps = root + "/Applications";
  u.dest = u.apps + "/Orvanta.app";
  u.staged = u.apps + "/.Orvanta-next-2.0.app";
  u.backup = u.apps + "/.Orvanta-previous-1.0.app";
  u.leftover = u.apps + "/.Orvanta-next-failed-1.0.app";
  u.journal = journal_dir + "/journal";
  std::filesystem::create_directories(u.apps);
  make_bundle(u.dest, kBundleId, "1.0");
  write_file(u.dest + "/build", "previous");
  make_bundle(u.staged, kBundleId, "2.0");
  write_file(u.staged + "/build", "new");
  // Taken before any step runs, while dest still holds the previous build and staged the new one.
  // Read after a swap, the two numbers would be reversed and layout() would name the builds
  // wrongly.
  u.previous_ino = lstat_of(u.dest).st_ino;
  u.new_ino = lstat_of(u.staged).st_ino;
}

void prepare_update(Update& u) {
  make_update(u);
  RunResult r =
      run_bp({"prepare", u.journal, "--dest", u.dest, "--staged", u.staged, "--backup", u.backup});
  // A fatal assertion returns from this helper only, so the calling test carries on unless it
  // checks for the failure itself.
  ASSERT_EQ(r.status, 0) << r.err;
}

void run_steps(const Update& u, const std::vector<std::string>& steps) {
  for (const std::string& step : steps) {
    RunResult r = run_bp({step, u.journal});
    ASSERT_EQ(r.status, 0) << step << ": " << r.err;
  }
}

std::string build_at(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a symbolic link to a bundle gives "?" and a dangling one is
  // not taken for an empty name.
  if (lstat(path.c_str(), &st) != 0) return "";
  if (!S_ISDIR(st.st_mode)) return "?";
  std::string content = read_file(path + "/build");
  return content == "previous" || content == "new" ? content : "?";
}

Layout layout(const Update& u) {
  Layout l;
  for (const std::string* name : {&u.dest, &u.staged, &u.backup, &u.leftover}) {
    struct stat st;
    if (lstat(name->c_str(), &st) != 0) {
      l += '-';
    } else if (S_ISDIR(st.st_mode) && st.st_ino == u.previous_ino) {
      l += 'P';
    } else if (S_ISDIR(st.st_mode) && st.st_ino == u.new_ino) {
      l += 'N';
    } else {
      l += '?';
    }
  }
  return l;
}

std::string parked(const Update& u, char build) {
  return u.dir / (build == 'P' ? "parked-previous" : "parked-new");
}

// `l` needs four characters. Going from "PN--" to "NP--", the first loop parks both builds and the
// second renames parked-new to dest and parked-previous to staged. Moving them directly would
// fail, as each target still holds a non-empty directory. A build parked by an earlier call can be
// placed again; one that is neither parked nor under the four names makes rename throw.
void place(const Update& u, const Layout& l) {
  const std::string* names[] = {&u.dest, &u.staged, &u.backup, &u.leftover};
  const Layout now = layout(u);
  for (std::size_t i = 0; i < 4; ++i) {
    if (now[i] == 'P' || now[i] == 'N') std::filesystem::rename(*names[i], parked(u, now[i]));
  }
  for (std::size_t i = 0; i < 4; ++i) {
    if (l[i] == 'P' || l[i] == 'N') std::filesystem::rename(parked(u, l[i]), *names[i]);
    if (l[i] == '?') std::filesystem::create_directory(*names[i]);
  }
}

std::string expand(const Update& u, std::string text) {
  const std::pair<std::string, std::string> names[] = {
      {"{dest}", u.dest},         {"{staged}", u.staged},   {"{backup}", u.backup},
      {"{leftover}", u.leftover}, {"{journal}", u.journal}, {"{apps}", u.apps},
      {"{dir}", u.dir.path},      {"{hold}", u.hold},
  };
  for (const auto& [from, to] : names) {
    // The search resumes after the inserted path, so a path that itself contained the placeholder
    // could not loop forever.
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
      text.replace(at, from.size(), to);
    }
  }
  return text;
}

std::string with_value(const std::string& journal, const std::string& key,
                       const std::string& value) {
  std::istringstream in(journal);
  std::string line;
  std::string out;
  bool done = false;
  while (std::getline(in, line)) {
    // The tab is part of the match, so "dest" does not also hit "destIno". Once one entry is
    // replaced, later ones with the same key are copied unchanged; a removal goes on through all
    // of them.
    if (line.rfind(key + "\t", 0) == 0 && (value == kAbsent || !done)) {
      done = true;
      if (value == kAbsent) continue;
      line = key + "\t" + value;
    }
    out += line + "\n";
  }
  return done || value == kAbsent ? out : out + key + "\t" + value + "\n";
}

std::string with_values(const std::string& journal, const JournalValues& values) {
  std::string text = journal;
  for (const auto& [key, value] : values) text = with_value(text, key, value);
  return text;
}

void edit_journal(const Update& u, const JournalValues& values) {
  write_file(u.journal, with_values(read_file(u.journal), values));
}

std::optional<std::string> journal_text_value(const std::string& journal, const std::string& key) {
  std::istringstream in(journal);
  std::string line;
  while (std::getline(in, line)) {
    // An entry with nothing after the tab gives an empty string, which stays distinct from a
    // missing key.
    if (line.rfind(key + "\t", 0) == 0) return line.substr(key.size() + 1);
  }
  return std::nullopt;
}

std::string journal_value(const Update& u, const std::string& key) {
  return journal_text_value(read_file(u.journal), key).value_or(kAbsent);
}

bool wait_for_journal(const Update& u, const std::string& phase, const std::string& pending) {
  // 6000 rounds of 10 ms give up after roughly a minute.
  for (int i = 0; i < 6000; ++i) {
    if (journal_value(u, "phase") == phase && journal_value(u, "pending") == pending) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string birth_lines(const Update& u) {
  BirthTime previous{};
  BirthTime fresh{};
  if (birth_time_at(AT_FDCWD, u.dest.c_str(), previous) != 0 ||
      birth_time_at(AT_FDCWD, u.staged.c_str(), fresh) != 0) {
    return "";
  }
  char text[128];
  // Nanoseconds are padded to nine digits, so 5 s and 42 ns reads 5.000000042, not 5.42.
  std::snprintf(text, sizeof text, "destBirth\t%lld.%09lld\nstagedBirth\t%lld.%09lld\n",
                static_cast<long long>(previous.sec), static_cast<long long>(previous.nsec),
                static_cast<long long>(fresh.sec), static_cast<long long>(fresh.nsec));
  return text;
}

std::vector<RecoverCase> recover_cases(const Update& u) {
  return {
      {"N1", "recovered: previous bundle moved to " + u.backup, "backup-finalized", "N-P-", "N2"},
      {"N2", "recovered: backup already finalized", "backup-finalized", "N-P-", "N2"},
      {"P1", "recovered: rollback already set the failed candidate aside", "failed-set-aside",
       "P--N", "P1"},
      {"P2", "recovered: failed candidate set aside at " + u.leftover, "failed-set-aside", "P--N",
       "P1"},
      {"P3", "recovered: exchange never happened; previous build is canonical", "prepared", "PN--",
       "P3"},
      {"closed", "recovered: journal is closed (committed)", "committed", "", "closed"},
  };
}

RecoverCase recover_case(const Update& u, const std::string& name) {
  for (RecoverCase& c : recover_cases(u)) {
    if (c.name == name) return c;
  }
  // A name not in the table ends the whole test program, as there is no case to return.
  std::abort();
}
