// The guide for updater authors shows what the program prints, and says its
// examples are the output of scripts/demo.  This runs the demo with the
// binary under test and requires every output line of every example in the
// guide to be a line the demo printed, so that an example cannot drift from
// what the program says.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/support.h"

namespace {

// The guide writes `J` for the journal path, which the demo shows as it
// would be on a Mac.
constexpr const char* kJournalAsShown =
    "$HOME/Library/Application Support/Orvanta Updater/orvanta.journal";

std::string trimmed_right(std::string line) {
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())) != 0) {
    line.pop_back();
  }
  return line;
}

bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// Every `J` that stands alone (not part of a word) as the journal path.
std::string with_journal(const std::string& line) {
  std::string out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const bool alone = line[i] == 'J' && (i == 0 || !is_word_char(line[i - 1])) &&
                       (i + 1 == line.size() || !is_word_char(line[i + 1]));
    if (alone) {
      out += kJournalAsShown;
    } else {
      out += line[i];
    }
  }
  return out;
}

// The output lines of the guide's examples: in each indented block (four
// spaces or more, after an empty line), every line but the commands ("$ ..."
// and the lines a trailing backslash continues).
std::vector<std::string> example_output(const std::string& guide) {
  std::vector<std::string> found;
  bool in_block = false;
  bool continued = false;
  std::string previous = "";
  for (const std::string& line : lines_of(guide)) {
    const bool indented = line.rfind("    ", 0) == 0;
    if (!indented) {
      in_block = false;
    } else if (!in_block && trimmed_right(previous).empty()) {
      in_block = true;
      continued = false;
    }
    previous = line;
    if (!in_block) continue;
    // (A block inside a list item is indented further.)
    const std::size_t start = line.find_first_not_of(' ');
    const std::string text = start == std::string::npos ? "" : trimmed_right(line.substr(start));
    const bool command = continued || text.rfind("$ ", 0) == 0;
    continued = command && !text.empty() && text.back() == '\\';
    if (!command && !text.empty()) found.push_back(text);
  }
  return found;
}

TEST(GuideExamples, AreTheDemosOutput) {
  TempDir scratch;
  const std::string out_file = scratch / "demo.out";
  const pid_t pid =
      spawn_child({"bash", std::string(BP_SOURCE_DIR) + "/scripts/demo"},
                  child_env({std::string("BP_DEMO_BINARY=") + BP_BINARY}), out_file, out_file);
  ASSERT_GT(pid, 0);
  const int status = wait_child(pid);
  const std::string demo = read_file(out_file);
  ASSERT_EQ(status, 0) << demo;

  // The demo indents what the program prints by two spaces.
  std::set<std::string> printed;
  for (const std::string& line : lines_of(demo)) {
    const std::string text = trimmed_right(line);
    printed.insert(text.rfind("  ", 0) == 0 ? text.substr(2) : text);
  }

  const std::vector<std::string> examples =
      example_output(read_file(std::string(BP_SOURCE_DIR) + "/docs/integrating.md"));
  bool saw_status_line = false;
  for (const std::string& example : examples) {
    saw_status_line = saw_status_line || example.rfind("status: ", 0) == 0;
    EXPECT_TRUE(printed.count(with_journal(example)) == 1)
        << "docs/integrating.md shows a line scripts/demo does not print:\n  " << example;
  }
  // Guards the reading of the guide itself: its examples hold status lines.
  EXPECT_TRUE(saw_status_line) << "no example output found in docs/integrating.md";
}

}  // namespace
