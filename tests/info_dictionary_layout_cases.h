// Where a bundle's Info dictionary is read from, and how its two values are
// formed: one table of bundle layouts, each a small fixture and the values
// both readers must give, for the tests of both (tests/info_plist_file_test.cpp
// runs the build's reader on it, and
// tests/corefoundation_fake/info_dictionary_readers_test.cpp the macOS
// reader, holding each row against CoreFoundation's own bundle code too).
// The rules and their sources are in docs/info-plist.md, "The rules, against
// CoreFoundation's source".
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/scratch.h"

namespace layout_cases {

// An Info.plist with each value given (null: the key is left out).
inline std::string info(const char* identifier, const char* identifier_macos, const char* version,
                        const char* version_macos) {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>";
  const auto entry = [&](const char* key, const char* value) {
    if (value != nullptr)
      text += "<key>" + std::string(key) + "</key><string>" + value + "</string>";
  };
  entry("CFBundleIdentifier", identifier);
  entry("CFBundleIdentifier-macos", identifier_macos);
  entry("CFBundleShortVersionString", version);
  entry("CFBundleShortVersionString-macos", version_macos);
  return text + "</dict></plist>\n";
}

// `plist` with one more entry in its top-level dictionary: `key` and the
// element `value`, as written.
inline std::string with_entry(std::string plist, const char* key, const char* value) {
  plist.insert(plist.rfind("</dict>"), "<key>" + std::string(key) + "</key>" + value);
  return plist;
}

// What CoreFoundation's own bundle code (CFBundle) reads, where it is not
// what both readers give.
enum class Bundle {
  same,    // the same identifier
  blocks,  // it would wait for ever on a FIFO: not asked
  other,   // each identifier of `bundle_answers`, depending on the release
};

struct Case {
  const char* what;
  // The entries of the bundle, made in this order, each relative to it:
  //   "Contents/Info.plist"        an Info.plist whose identifier is its path
  //   "Contents/"                  a directory
  //   "Contents/Info.plist|"       a FIFO
  //   "Contents -> target"         a symbolic link
  //   "Contents/Info.plist=TEXT"   a file holding TEXT
  std::vector<std::string> fixture;
  const char* identifier;  // what both readers give; null for no value
  const char* version = nullptr;
  // On a volume that does not tell letter cases apart (as a Mac's usually
  // is), where that changes the answer: the identifier there.
  const char* identifier_ignoring_case = kSame;
  Bundle bundle = Bundle::same;
  std::vector<const char*> bundle_answers = {};

  static constexpr const char* kSame = "=";
};

inline const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      // The folder.
      {"Contents/", {"Contents/Info.plist"}, "Contents/Info.plist"},
      {"flat", {"Info.plist"}, "Info.plist"},
      {"Contents/ wins over the root",
       {"Contents/Info.plist", "Info.plist"},
       "Contents/Info.plist"},
      {"an empty Contents/ hides the root", {"Contents/", "Info.plist"}, nullptr},
      {"a file named Contents hides nothing", {"Contents=", "Info.plist"}, "Info.plist"},
      {"a link to nowhere named Contents hides the root",
       {"Contents -> nowhere", "Info.plist"},
       nullptr},
      {"Contents a link to a folder", {"Real/Info.plist", "Contents -> Real"}, "Real/Info.plist"},
      {"Resources/ without Contents/",
       {"Resources/Info.plist", "Info.plist"},
       "Resources/Info.plist"},
      {"Contents/ wins over Resources/",
       {"Contents/Info.plist", "Resources/Info.plist"},
       "Contents/Info.plist"},
      {"an empty Resources/ hides the root", {"Resources/", "Info.plist"}, nullptr},
      {"Support Files/", {"Support Files/Info.plist", "Info.plist"}, "Support Files/Info.plist"},
      {"Resources/ wins over Support Files/",
       {"Resources/Info.plist", "Support Files/Info.plist"},
       "Resources/Info.plist"},
      // Letter case: a folder counts in any case, but the canonical names
      // are opened.
      {"contents/ in lower case hides the root",
       {"contents/Info.plist", "Info.plist"},
       nullptr,
       nullptr,
       "contents/Info.plist"},
      {"RESOURCES/ in capitals",
       {"RESOURCES/Info.plist"},
       nullptr,
       nullptr,
       "RESOURCES/Info.plist"},
      {"info.plist in lower case",
       {"Contents/info.plist"},
       nullptr,
       nullptr,
       "Contents/info.plist"},
      // The file.
      {"Info-macos.plist first",
       {"Contents/Info.plist", "Contents/Info-macos.plist"},
       "Contents/Info-macos.plist"},
      {"Info-macos.plist alone", {"Contents/Info-macos.plist"}, "Contents/Info-macos.plist"},
      {"Info-macos.plist in a flat bundle", {"Info.plist", "Info-macos.plist"}, "Info-macos.plist"},
      {"Info-macos.plist a directory: Info.plist is read",
       {"Contents/Info-macos.plist/", "Contents/Info.plist"},
       "Contents/Info.plist"},
      {"Info-macos.plist a link to nowhere: Info.plist is read",
       {"Contents/Info-macos.plist -> nowhere", "Contents/Info.plist"},
       "Contents/Info.plist"},
      {"an empty Info-macos.plist is not passed over",
       {"Contents/Info-macos.plist=", "Contents/Info.plist"},
       nullptr},
      {"a damaged Info-macos.plist is not passed over",
       {"Contents/Info-macos.plist=<plist><dict><key>", "Contents/Info.plist"},
       nullptr},
      {"a FIFO as Info-macos.plist is refused, not passed over",
       {"Contents/Info-macos.plist|", "Contents/Info.plist"},
       nullptr,
       nullptr,
       Case::kSame,
       Bundle::blocks},
      {"a FIFO as Contents/Info.plist",
       {"Contents/Info.plist|"},
       nullptr,
       nullptr,
       Case::kSame,
       Bundle::blocks},
      {"a FIFO as the root Info.plist of a bundle whose Contents is a file",
       {"Contents=", "Info.plist|"},
       nullptr,
       nullptr,
       Case::kSame,
       Bundle::blocks},
      // Wrapper bundles: never the outer Contents/.
      {"a wrapper bundle",
       {"Contents/Info.plist", "Wrapper/Inner.app/Contents/Info.plist",
        "WrappedBundle -> Wrapper/Inner.app"},
       nullptr,
       nullptr,
       Case::kSame,
       Bundle::other,
       {"Wrapper/Inner.app/Contents/Info.plist", "Contents/Info.plist"}},
      {"a wrapper bundle whose link fails the checks",
       {"Contents/Info.plist", "Info.plist", "Wrapper/Inner/Info.plist",
        "WrappedBundle -> Wrapper/Inner"},
       nullptr,
       nullptr,
       Case::kSame,
       Bundle::other,
       {"Info.plist", "Contents/Info.plist"}},
      {"a FIFO in a wrapper bundle, where CoreFoundation's bundle code reads",
       {"Contents/Info.plist", "Wrapper/Inner.app/Contents/Info.plist|",
        "WrappedBundle -> Wrapper/Inner.app"},
       nullptr,
       nullptr,
       Case::kSame,
       Bundle::blocks},
      {"Wrapper/ without a WrappedBundle link",
       {"Contents/Info.plist", "Wrapper/"},
       "Contents/Info.plist"},
      {"a WrappedBundle link without Wrapper/",
       {"Contents/Info.plist", "WrappedBundle -> Contents"},
       "Contents/Info.plist"},
      // The keys of the macOS platform.
      {"CFBundleShortVersionString-macos replaces the short version",
       {"Contents/Info.plist=" + info("com.example.app", nullptr, "1.0", "2.0")},
       "com.example.app",
       "2.0"},
      {"CFBundleIdentifier-macos equal to the identifier",
       {"Contents/Info.plist=" + info("com.example.app", "com.example.app", "1.0", nullptr)},
       "com.example.app",
       "1.0"},
      {"CFBundleIdentifier-macos other than the identifier: no identifier",
       {"Contents/Info.plist=" + info("com.example.app", "com.example.mac", "1.0", nullptr)},
       nullptr,
       "1.0",
       Case::kSame,
       Bundle::other,
       {"com.example.app", "com.example.mac"}},
      {"CFBundleIdentifier-macos without the identifier: no identifier",
       {"Contents/Info.plist=" + info(nullptr, "com.example.mac", "1.0", nullptr)},
       nullptr,
       "1.0",
       Case::kSame,
       Bundle::other,
       {nullptr, "com.example.mac"}},
      // A -macos key replaces the plain one whatever its value: one that is
      // not a string leaves no value.
      {"CFBundleShortVersionString-macos that is not a string: no version",
       {"Contents/Info.plist=" + with_entry(info("com.example.app", nullptr, "1.0", nullptr),
                                            "CFBundleShortVersionString-macos",
                                            "<integer>2</integer>")},
       "com.example.app",
       nullptr},
      {"CFBundleIdentifier-macos that is not a string: no identifier",
       {"Contents/Info.plist=" + with_entry(info("com.example.app", nullptr, "1.0", nullptr),
                                            "CFBundleIdentifier-macos", "<true/>")},
       nullptr,
       "1.0",
       Case::kSame,
       Bundle::other,
       {"com.example.app", nullptr}},
  };
  return table;
}

// Makes the bundle directory `bundle` with the entries of `fixture`.
inline void make_fixture(const std::filesystem::path& bundle,
                         const std::vector<std::string>& fixture) {
  namespace fs = std::filesystem;
  fs::create_directories(bundle);
  for (const std::string& entry : fixture) {
    const std::size_t equals = entry.find('=');
    const std::size_t arrow = entry.find(" -> ");
    if (equals == std::string::npos && arrow != std::string::npos) {
      const fs::path link = bundle / entry.substr(0, arrow);
      fs::create_directories(link.parent_path());
      fs::create_symlink(entry.substr(arrow + 4), link);
    } else if (equals == std::string::npos && entry.back() == '/') {
      fs::create_directories(bundle / entry);
    } else if (equals == std::string::npos && entry.back() == '|') {
      const fs::path fifo = bundle / entry.substr(0, entry.size() - 1);
      fs::create_directories(fifo.parent_path());
      if (mkfifo(fifo.c_str(), 0600) != 0) std::abort();
    } else {
      const std::string relative = entry.substr(0, equals);
      const fs::path file = bundle / relative;
      fs::create_directories(file.parent_path());
      write_file(file, equals != std::string::npos
                           ? entry.substr(equals + 1)
                           : info(relative.c_str(), nullptr, nullptr, nullptr));
    }
  }
}

// Whether the volume holding `dir` tells letter cases apart.
inline bool tells_cases_apart(const std::filesystem::path& dir) {
  const std::filesystem::path probe = dir / "case-probe";
  write_file(probe, "x");
  std::error_code error;
  const bool apart = !std::filesystem::exists(dir / "CASE-PROBE", error);
  std::filesystem::remove(probe);
  return apart;
}

// The identifier `c` expects on the volume holding `dir`.
inline const char* expected_identifier(const Case& c, const std::filesystem::path& dir) {
  return c.identifier_ignoring_case == Case::kSame || tells_cases_apart(dir)
             ? c.identifier
             : c.identifier_ignoring_case;
}

// The case a Watchdog watches.
inline const char*& watched_case() {
  static const char* what = "";
  return what;
}

// While it lives, a reader that waits (on a FIFO of a fixture, say) ends
// the test program after 20 seconds with a line naming the case, instead
// of hanging the suite.  No child process: CoreFoundation may not be used
// in a process forked from one that has used it.
struct Watchdog {
  explicit Watchdog(const char* what) {
    watched_case() = what;
    std::signal(SIGALRM, [](int) {
      static constexpr char kLine[] = "a reader of the Info dictionary waited, in the case: ";
      (void)!write(STDERR_FILENO, kLine, sizeof kLine - 1);
      (void)!write(STDERR_FILENO, watched_case(), std::strlen(watched_case()));
      (void)!write(STDERR_FILENO, "\n", 1);
      _exit(1);
    });
    alarm(20);
  }
  ~Watchdog() { alarm(0); }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
};

// "identifier | version" as the tests compare them, "<none>" for no value.
inline std::string shown(const char* identifier, const char* version) {
  return std::string(identifier != nullptr ? identifier : "<none>") + " | " +
         (version != nullptr ? version : "<none>");
}

}  // namespace layout_cases
