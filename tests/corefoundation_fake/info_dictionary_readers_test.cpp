// Both readers of the Info dictionary side by side, in one program: the macOS
// build's bundle_value, which asks CoreFoundation (the real one on macOS,
// the stand-in beside this file elsewhere), and the portable reader, our
// own lookup and parser on the same bundle.  Where they disagree the test
// names the file and both answers.  Off a Mac the stand-in parses with the
// portable reader, so there the comparison checks the lookup, the checks
// before CoreFoundation opens a file, and the conversion of its strings;
// only a Mac compares the parsers themselves.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "../info_dictionary_document_cases.h"
#include "info_plist/bundle_value.h"
#include "info_plist/info_plist.h"
#include "info_plist/info_plist_file.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;

const fs::path kSource = BP_SOURCE_DIR;
constexpr const char* kKeys[] = {"CFBundleIdentifier", "CFBundleShortVersionString",
                                 "CFBundleVersion", "CFBundleName", "CFBundleExecutable"};

// `content` at `path`, with the directories that lead to it.
void write_at(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  write_file(path, content);
}

// A value as the failure messages show it: quoted, bytes outside printable
// ASCII as \xNN; "<none>" for no value.
std::string shown(const std::optional<std::string>& value) {
  if (!value) return "<none>";
  std::string out = "\"";
  for (const unsigned char c : *value) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out + "\"";
}

std::optional<std::string> corefoundation_value(const fs::path& bundle, const char* key) {
  const OwnedText text = bundle_value(bundle.c_str(), key);
  if (!text) return std::nullopt;
  return std::string(text.get());
}

// What the portable build reads: the file info_plist_open picks, parsed by
// our own reader.
std::optional<std::string> portable_value(const fs::path& bundle, const char* key) {
  std::size_t size = 0;
  const int fd = info_plist_open(bundle.c_str(), size);
  if (fd < 0) return std::nullopt;
  std::string data(size, '\0');
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = read(fd, data.data() + got, size - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  if (got != size) return std::nullopt;
  return plist_string_value(data, key);
}

// "file key: CoreFoundation X, portable Y" for each key the readers answer
// differently in `bundle`.
std::string disagreements(const std::string& file, const fs::path& bundle) {
  std::string out;
  for (const char* key : kKeys) {
    const auto cf = corefoundation_value(bundle, key);
    const auto portable = portable_value(bundle, key);
    if (cf != portable) {
      out += file + " " + key + ": CoreFoundation " + shown(cf) + ", portable " + shown(portable) +
             "\n";
    }
  }
  return out;
}

// The real-world Info.plist files in both encodings, the small damaged and
// hostile ones, each real one cut short, and shapes built to be hostile.
std::vector<std::pair<std::string, std::string>> documents() {
  std::vector<std::pair<std::string, std::string>> docs;
  for (const char* dir : {"tests/fixtures/info-plists", "tests/fixtures/info-plists/binary",
                          "tests/fixtures/plists"}) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(kSource / dir)) {
      const std::string ext = entry.path().extension().string();
      if (entry.is_regular_file() && (ext == ".plist" || ext == ".bplist"))
        files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
      const std::string name = fs::relative(file, kSource).string();
      const std::string data = read_file(file);
      docs.emplace_back(name, data);
      if (std::string(dir).find("info-plists") != std::string::npos) {
        docs.emplace_back(name + " cut in half", data.substr(0, data.size() / 2));
      }
    }
  }
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
      "<key>CFBundleIdentifier</key><string>com.example.app</string>";
  std::string deep = head + "<key>Deep</key>";
  for (int i = 0; i < 20000; ++i) deep += "<array>";
  for (int i = 0; i < 20000; ++i) deep += "</array>";
  docs.emplace_back("20000 nested arrays", deep + "</dict></plist>");
  docs.emplace_back("an unclosed dictionary", head);
  docs.emplace_back("a NUL in a value", head + "<key>CFBundleName</key><string>a" +
                                            std::string(1, '\0') + "b</string></dict></plist>");
  docs.emplace_back("a value holding &#1;",
                    head + "<key>CFBundleName</key><string>a&#1;b</string></dict></plist>");
  docs.emplace_back("not a property list",
                    std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100, '\xff'));
  docs.emplace_back("empty", "");
  return docs;
}

TEST(InfoDictionaryReaders, AgreeOnEveryFixture) {
  TempDir s;
  std::string found;
  int n = 0;
  for (const auto& [name, data] : documents()) {
    const fs::path bundle = fs::path(s.path) / (std::to_string(n++) + ".app");
    write_at(bundle / "Contents/Info.plist", data);
    found += disagreements(name, bundle);
    fs::remove_all(bundle);
  }
  EXPECT_EQ(found, "");
}

// Where the Info dictionary is looked for: one rule for both readers.  Each
// file holds its own identifier, so the answer says which file was read.
TEST(InfoDictionaryReaders, AgreeOnWhereTheInfoDictionaryIs) {
  const auto plist = [](const std::string& id) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>" +
           id + "</string></dict></plist>\n";
  };
  const struct {
    const char* what;
    std::vector<const char*> files;  // each holds its own path as identifier
    std::vector<const char*> dirs;
    const char* expected;  // the identifier read, or nullptr
  } cases[] = {
      {"Contents/", {"Contents/Info.plist"}, {}, "Contents/Info.plist"},
      {"flat", {"Info.plist"}, {}, "Info.plist"},
      {"Contents/ wins over the root",
       {"Contents/Info.plist", "Info.plist"},
       {},
       "Contents/Info.plist"},
      {"an empty Contents/ hides the root", {"Info.plist"}, {"Contents"}, nullptr},
      {"a file named Contents hides nothing", {"Contents", "Info.plist"}, {}, "Info.plist"},
      {"Resources/ without Contents/",
       {"Resources/Info.plist", "Info.plist"},
       {},
       "Resources/Info.plist"},
      {"Contents/ wins over Resources/",
       {"Contents/Info.plist", "Resources/Info.plist"},
       {},
       "Contents/Info.plist"},
      {"an empty Resources/ hides the root", {"Info.plist"}, {"Resources"}, nullptr},
      {"Support Files/",
       {"Support Files/Info.plist", "Info.plist"},
       {},
       "Support Files/Info.plist"},
      {"Resources/ wins over Support Files/",
       {"Resources/Info.plist", "Support Files/Info.plist"},
       {},
       "Resources/Info.plist"},
      {"contents/ in lower case", {"contents/Info.plist", "Info.plist"}, {}, "contents/Info.plist"},
      {"RESOURCES/ in capitals", {"RESOURCES/Info.plist"}, {}, "RESOURCES/Info.plist"},
      {"info.plist in lower case", {"Contents/info.plist"}, {}, "Contents/info.plist"},
      {"Info-macos.plist first",
       {"Contents/Info.plist", "Contents/Info-macos.plist"},
       {},
       "Contents/Info-macos.plist"},
      {"Info-macos.plist alone", {"Contents/Info-macos.plist"}, {}, "Contents/Info-macos.plist"},
      {"Info-macos.plist in a flat bundle",
       {"Info.plist", "Info-macos.plist"},
       {},
       "Info-macos.plist"},
  };
  TempDir s;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path bundle = fs::path(s.path) / (std::to_string(n++) + ".app");
    fs::create_directories(bundle);
    for (const char* dir : c.dirs) fs::create_directories(bundle / dir);
    for (const char* file : c.files)
      write_at(bundle / file, std::string(file) == "Contents" ? "" : plist(file));
    const std::optional<std::string> expected =
        c.expected ? std::optional<std::string>(c.expected) : std::nullopt;
    EXPECT_EQ(shown(corefoundation_value(bundle, kBundleIdentifierKey)), shown(expected))
        << "CoreFoundation";
    EXPECT_EQ(shown(portable_value(bundle, kBundleIdentifierKey)), shown(expected)) << "portable";
  }
}

// The level of the document (encodings, what stands before the root, the
// forms, nesting, duplicated keys, integers): each row of the shared table
// as the bundle's Info.plist, and what each reader gives.
TEST(InfoDictionaryReaders, AgreeOnTheDocumentCases) {
  TempDir s;
  int n = 0;
  for (const DocumentCase& c : info_dictionary_document_cases()) {
    SCOPED_TRACE(c.what);
    const fs::path bundle = fs::path(s.path) / (std::to_string(n++) + ".app");
    write_at(bundle / "Contents/Info.plist", c.document);
    EXPECT_EQ(shown(corefoundation_value(bundle, kBundleIdentifierKey)), shown(c.identifier))
        << "CoreFoundation";
    EXPECT_EQ(shown(portable_value(bundle, kBundleIdentifierKey)), shown(c.identifier))
        << "portable";
  }
}

// CoreFoundation may log a property list it cannot parse; the program's
// standard error still gets only what the program writes itself, and is
// back in place afterwards.
TEST(InfoDictionaryReaders, CoreFoundationWritesNothingToStandardError) {
  TempDir s;
  const fs::path bundle = fs::path(s.path) / "Damaged.app";
  write_at(bundle / "Contents/Info.plist",
           "<?xml version=\"1.0\"?><plist><dict><key>CFBundleIdentifier</key>");
  const fs::path captured = fs::path(s.path) / "stderr";
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  const int file = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(saved, 0);
  ASSERT_GE(file, 0);
  dup2(file, STDERR_FILENO);
  close(file);
  const OwnedText one = bundle_value(bundle.c_str(), kBundleIdentifierKey);
  const BundleValues both = bundle_values(bundle.c_str());
  std::fprintf(stderr, "the program's own line\n");
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  EXPECT_FALSE(one);
  EXPECT_FALSE(both.identifier);
  EXPECT_EQ(read_file(captured), "the program's own line\n");
}

}  // namespace
