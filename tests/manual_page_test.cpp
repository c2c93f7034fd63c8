// Every message the program can print stands in its manual page: each text
// that the source hands to the failure, bug, notice or status printers is
// looked up in the page's DIAGNOSTICS (status lines: OUTPUT), so that a new
// or reworded message cannot ship undocumented.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/support.h"

namespace {

namespace fs = std::filesystem;

// A string literal of the source: its text with C escapes resolved, adjacent
// literals joined, and the function whose call it is an argument of (empty
// outside any call).
struct Literal {
  std::string text;
  std::string callee;
};

// The identifier before the innermost parenthesis still open at `end`.
std::string enclosing_call(const std::string& code, std::size_t end) {
  int depth = 0;
  for (std::size_t i = end; i-- > 0;) {
    const char c = code[i];
    if (c == ')' || c == ']' || c == '}') {
      ++depth;
    } else if (c == '[' || c == '{') {
      if (depth > 0) --depth;
    } else if (c == '(') {
      if (depth > 0) {
        --depth;
        continue;
      }
      std::size_t stop = i;
      while (stop > 0 && code[stop - 1] == ' ') --stop;
      std::size_t start = stop;
      while (start > 0 && (std::isalnum(static_cast<unsigned char>(code[start - 1])) != 0 ||
                           code[start - 1] == '_')) {
        --start;
      }
      return code.substr(start, stop - start);
    }
  }
  return "";
}

// The literals of one source file, outside comments and preprocessor lines.
// Literal texts are replaced by blanks in the code the callee is read from,
// so that their parentheses do not count.
std::vector<Literal> literals_of(const std::string& source) {
  std::string code;  // the source without comments, literals blanked
  std::vector<std::pair<std::string, std::size_t>> found;  // text, its end in `code`
  bool line_start = true;
  for (std::size_t i = 0; i < source.size();) {
    const char c = source[i];
    if (line_start && c == '#') {
      while (i < source.size() && source[i] != '\n') ++i;
      continue;
    }
    if (c != ' ' && c != '\t') line_start = c == '\n';
    if (source.compare(i, 2, "//") == 0) {
      while (i < source.size() && source[i] != '\n') ++i;
    } else if (source.compare(i, 2, "/*") == 0) {
      const std::size_t close = source.find("*/", i + 2);
      i = close == std::string::npos ? source.size() : close + 2;
      code += ' ';
    } else if (c == '\'') {
      code += ' ';
      for (++i; i < source.size() && source[i] != '\''; ++i) {
        if (source[i] == '\\') ++i;
      }
      ++i;
    } else if (c == '"') {
      std::string text;
      for (++i; i < source.size() && source[i] != '"'; ++i) {
        if (source[i] != '\\') {
          text += source[i];
          continue;
        }
        const char e = source[++i];
        text += e == 'n' ? '\n' : e == 't' ? '\t' : e;
      }
      ++i;
      // A literal right after another (white space between) continues it.
      std::size_t last = code.find_last_not_of(" \t\n");
      if (!found.empty() && last != std::string::npos && last + 1 == found.back().second) {
        found.back().first += text;
      } else {
        found.emplace_back(text, 0);
      }
      code += '"';
      found.back().second = code.size();
    } else {
      code += c;
      ++i;
    }
  }
  std::vector<Literal> literals;
  for (const auto& [text, end] : found) literals.push_back({text, enclosing_call(code, end)});
  return literals;
}

// Whether a literal reads as a message or a part of one: text with a space,
// opening with a lower-case word or with the "; " of an appended clause.
// Names, keys, patterns and the readers' tokens have no such shape.
bool reads_as_message(const std::string& text) {
  if (text.find(' ') == std::string::npos) return false;
  return (text[0] >= 'a' && text[0] <= 'z') || text.compare(0, 2, "; ") == 0;
}

// The lines of one section of the page as a reader sees them: the words of
// the font macros joined, troff escapes resolved, layout requests dropped.
std::vector<std::string> section_lines(const std::string& page, const std::string& name) {
  std::vector<std::string> lines;
  bool inside = false;
  for (const std::string& line : lines_of(page)) {
    if (line.rfind(".SH ", 0) == 0) {
      inside = line == ".SH " + name;
      continue;
    }
    if (!inside) continue;
    std::string rendered;
    if (line.empty() || line[0] != '.') {
      rendered = line;
    } else {
      const std::size_t space = line.find(' ');
      const std::string macro = line.substr(0, space);
      static const std::vector<std::string> kFonts = {".B",  ".I",  ".BI", ".IB",
                                                      ".BR", ".RB", ".IR", ".RI"};
      if (space == std::string::npos ||
          std::find(kFonts.begin(), kFonts.end(), macro) == kFonts.end()) {
        continue;
      }
      // Arguments: quoted, or up to the next space; the fonts alternate,
      // the words join.
      for (std::size_t i = space; i < line.size();) {
        if (line[i] == ' ') {
          ++i;
        } else if (line[i] == '"') {
          const std::size_t close = line.find('"', i + 1);
          rendered += line.substr(i + 1, close - i - 1);
          i = close == std::string::npos ? line.size() : close + 1;
        } else {
          const std::size_t next = line.find(' ', i);
          rendered += line.substr(i, next - i);
          i = next == std::string::npos ? line.size() : next;
        }
      }
    }
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{{"\\(dq", "\""},
                                                                                   {"\\-", "-"},
                                                                                   {"\\e", "\\"},
                                                                                   {"\\fR", ""},
                                                                                   {"\\fB", ""},
                                                                                   {"\\fI", ""}}) {
      for (std::size_t at; (at = rendered.find(from)) != std::string::npos;) {
        rendered.replace(at, from.size(), to);
      }
    }
    // A quoted clause in running text: "…", with its punctuation.
    while (!rendered.empty() && (rendered.back() == ',' || rendered.back() == '.')) {
      rendered.pop_back();
    }
    if (rendered.size() >= 2 && rendered.front() == '"' && rendered.back() == '"') {
      rendered = rendered.substr(1, rendered.size() - 2);
    }
    lines.push_back(rendered);
  }
  return lines;
}

// The page writes a placeholder (J, P, E, role, ...) where a printf
// conversion stands: each conversion matches one word, or nothing at the end
// of the text, where a clause may be appended.
bool matches(std::string_view message, std::string_view line) {
  if (message.empty()) return line.empty();
  if (message[0] != '%') {
    return !line.empty() && line[0] == message[0] && matches(message.substr(1), line.substr(1));
  }
  std::size_t after = 1;
  while (after < message.size() && std::strchr("lz", message[after]) != nullptr) ++after;
  ++after;  // the conversion's letter
  const std::string_view rest = message.substr(std::min(after, message.size()));
  for (std::size_t word = 0;; ++word) {
    if (matches(rest, line.substr(word))) return true;
    if (word == line.size() || line[word] == ' ') return false;
  }
}

bool documented(const std::string& message, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    if (matches(message, line)) return true;
  }
  return false;
}

TEST(ManualPage, ListsEveryMessageTheProgramPrints) {
  const fs::path root = BP_SOURCE_DIR;
  const std::string page = read_file(root / "docs/bundle-pivot.1");
  const std::vector<std::string> diagnostics = section_lines(page, "DIAGNOSTICS");
  const std::vector<std::string> output = section_lines(page, "OUTPUT");

  std::vector<std::string> checked;
  for (const auto& entry : fs::recursive_directory_iterator(root / "src")) {
    const std::string ext = entry.path().extension();
    if (ext != ".cpp" && ext != ".h") continue;
    const std::string file = fs::relative(entry.path(), root).string();
    for (Literal literal : literals_of(read_file(entry.path()))) {
      if (literal.callee == "static_assert" || !reads_as_message(literal.text)) continue;
      if (!literal.text.empty() && literal.text.back() == '\n') literal.text.pop_back();
      if (literal.callee == "bug") literal.text = "BUG: " + literal.text;
      const bool status_line = literal.callee == "print_status";
      EXPECT_TRUE(documented(literal.text, status_line ? output : diagnostics))
          << file << ": \"" << literal.text << "\" is not in the manual page's "
          << (status_line ? "OUTPUT" : "DIAGNOSTICS");
      checked.push_back(literal.text);
    }
  }
  // The scan itself reaches the messages: a failure, a caller's message, a
  // bug and a status line.
  for (const char* known :
       {"journal %s is incomplete", "refusing backup: dest %s does not hold the new bundle",
        "BUG: journal table full", "recovered: previous bundle moved to %s"}) {
    EXPECT_NE(std::find(checked.begin(), checked.end(), known), checked.end()) << known;
  }
}

// The page's own placeholders stand for a word, and a message appended to
// by a clause still matches its entry: the comparison neither misses a
// message nor passes a wrong one.
TEST(ManualPage, MatchesPlaceholdersToWords) {
  const std::vector<std::string> lines = {
      "refusing journal J: in use by another run",
      "atomic exchange failed (E); the previous build is untouched"};
  EXPECT_TRUE(documented("refusing journal %s: in use by another run", lines));
  EXPECT_TRUE(documented("atomic exchange failed (%s); the previous build is untouched%s", lines));
  EXPECT_FALSE(documented("refusing journal %s: in use", lines));
  EXPECT_FALSE(documented("refusing %s: in use by another run", lines));
  EXPECT_FALSE(documented("refusing journal %s: in use by another process", lines));
}

}  // namespace
