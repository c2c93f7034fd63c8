// Both readers of the Info dictionary side by side, in one program: the macOS
// build's, which has CoreFoundation (the real one on macOS, the stand-in
// beside this file elsewhere) parse the bytes, and the portable reader's
// parser on the same bytes.  Where they disagree the test names the file and
// both answers.  It also reads each layout of the shared table
// (tests/info_dictionary_layout_cases.h), with the macOS build's reader and
// with CoreFoundation's own bundle code (CFBundle).  Off a Mac the
// stand-in parses with the portable reader and models CFBundle's lookup on
// its own, so there the comparison checks the lookup and the conversion of
// strings; only a Mac compares the parsers and CFBundle themselves.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "CoreFoundation/CoreFoundation.h"
#include "info_dictionary_document_cases.h"
#include "info_dictionary_layout_cases.h"
#include "info_plist/bundle_value.h"
#include "info_plist/info_dictionary.h"
#include "info_plist/info_plist.h"
#include "support/bundle_read.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;

const fs::path kSource = BP_SOURCE_DIR;
constexpr const char* kKeys[] = {"CFBundleIdentifier", "CFBundleShortVersionString",
                                 "CFBundleVersion", "CFBundleName", "CFBundleExecutable"};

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

// The value under `key` in `document` as the macOS build's reader parses it.
std::optional<std::string> corefoundation_value(const std::string& document, std::string_view key) {
  InfoEntry entry[1];
  read_info_entries(document, std::span(&key, 1), entry);
  if (!entry[0].text) return std::nullopt;
  return std::string(entry[0].text.get());
}

// "file key: CoreFoundation X, portable Y" for each key the readers answer
// differently in `document`.
std::string disagreements(const std::string& file, const std::string& document) {
  std::string out;
  for (const char* key : kKeys) {
    const auto cf = corefoundation_value(document, key);
    const auto portable = plist_string_value(document, key);
    if (cf != portable) {
      out += file + " " + key + ": CoreFoundation " + shown(cf) + ", portable " + shown(portable) +
             "\n";
    }
  }
  return out;
}

// The string value of `key` that CoreFoundation's own bundle code reads from
// the bundle at `bundle`, or none.
std::optional<std::string> corefoundation_bundle_value(const fs::path& bundle,
                                                       const char* key_name) {
  const std::string path = bundle.string();
  CFURLRef url = CFURLCreateFromFileSystemRepresentation(
      kCFAllocatorDefault, reinterpret_cast<const UInt8*>(path.c_str()),
      static_cast<CFIndex>(path.size()), true);
  if (url == nullptr) return std::nullopt;
  CFBundleRef made = CFBundleCreate(kCFAllocatorDefault, url);
  CFRelease(url);
  if (made == nullptr) return std::nullopt;
  std::optional<std::string> found;
  CFStringRef key = CFStringCreateWithCString(kCFAllocatorDefault, key_name, kCFStringEncodingUTF8);
  CFDictionaryRef info = CFBundleGetInfoDictionary(made);
  CFTypeRef value = info != nullptr ? CFDictionaryGetValue(info, key) : nullptr;
  if (value != nullptr && CFGetTypeID(value) == CFStringGetTypeID()) {
    char text[1024];
    if (CFStringGetCString(static_cast<CFStringRef>(value), text, sizeof text,
                           kCFStringEncodingUTF8)) {
      found = text;
    }
  }
  CFRelease(key);
  CFRelease(made);
  return found;
}

std::optional<std::string> to_optional(const char* text) {
  if (text == nullptr) return std::nullopt;
  return std::string(text);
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
  std::string found;
  for (const auto& [name, data] : documents()) found += disagreements(name, data);
  EXPECT_EQ(found, "");
}

// Each layout of the shared table: the macOS build's reader gives what the
// table says, and CoreFoundation's own bundle code (CFBundle) reads what the
// table says it reads (identifier and version), except where it would wait
// on a FIFO.  Each file
// holds its path as identifier, so the answer says which file was read.
TEST(InfoDictionaryReaders, ReadEachLayoutAsTheTableSays) {
  TempDir s;
  int n = 0;
  for (const layout_cases::Case& c : layout_cases::cases()) {
    SCOPED_TRACE(c.what);
    const fs::path bundle = fs::path(s.path) / (std::to_string(n++) + ".app");
    layout_cases::make_fixture(bundle, c.fixture);
    const char* identifier = layout_cases::expected_identifier(c, s.path);
    const layout_cases::Watchdog watchdog(c.what);
    const int fd = open(bundle.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const BundleValues values = bundle_values_at(fd);
    close(fd);
    EXPECT_EQ(layout_cases::shown(values.identifier.get(), values.short_version.get()),
              layout_cases::shown(identifier, c.version))
        << "the macOS build";
    if (c.bundle == layout_cases::Bundle::blocks) continue;
    const std::string read = shown(corefoundation_bundle_value(bundle, kBundleIdentifierKey));
    // Where it reads the file both readers read, it forms the version from
    // it as they do (the -macos key over the plain one).
    if (c.bundle == layout_cases::Bundle::same) {
      EXPECT_EQ(shown(corefoundation_bundle_value(bundle, kBundleShortVersionKey)),
                shown(to_optional(c.version)))
          << "CoreFoundation's bundle code, the version";
    }
    std::vector<std::string> answers;
    if (c.bundle == layout_cases::Bundle::same) answers.push_back(shown(to_optional(identifier)));
    for (const char* answer : c.bundle_answers) answers.push_back(shown(to_optional(answer)));
    EXPECT_NE(std::find(answers.begin(), answers.end(), read), answers.end())
        << "CoreFoundation's bundle code read " << read;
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
  const OwnedText one = bundle_value_of(bundle, kBundleIdentifierKey);
  const BundleValues both = bundle_values_of(bundle);
  std::fprintf(stderr, "the program's own line\n");
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  EXPECT_FALSE(one);
  EXPECT_FALSE(both.identifier);
  EXPECT_EQ(read_file(captured), "the program's own line\n");
}

// The level of the document (encodings, what stands before the root, the
// forms, nesting, duplicated keys, integers): each row of the shared table,
// and what each reader's parser gives for it.
TEST(InfoDictionaryReaders, AgreeOnTheDocumentCases) {
  for (const DocumentCase& c : info_dictionary_document_cases()) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(shown(corefoundation_value(c.document, kBundleIdentifierKey)), shown(c.identifier))
        << "CoreFoundation";
    EXPECT_EQ(shown(plist_string_value(c.document, kBundleIdentifierKey)), shown(c.identifier))
        << "portable";
  }
}

}  // namespace
