// The macOS reader, src/info_plist/bundle_value_corefoundation.cpp, against the
// stand-in for CoreFoundation beside this file: it releases everything it
// makes, gives no value that holds a character no value may hold, and hands
// CoreFoundation only bytes that passed the checks, never a file to open.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "CoreFoundation/CoreFoundation.h"
#include "info_plist/bundle_value.h"
#include "info_plist/info_plist.h"
#include "support/bundle_read.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;

// A bundle directory `name` with `content` written at `relative` inside it.
std::string bundle_with(const TempDir& s, const std::string& name, const std::string& relative,
                        const std::string& content) {
  const fs::path file = fs::path(s.path) / name / relative;
  fs::create_directories(file.parent_path());
  write_file(file, content);
  return s / name;
}

// The value, or "<none>"; nothing the reader made may outlive the call.
std::string value_of(const std::string& bundle, const char* key) {
  const OwnedText text = bundle_value_of(bundle, key);
  EXPECT_EQ(cf_fake::live_objects(), 0) << "objects left behind for " << key;
  return text ? std::string(text.get()) : "<none>";
}

TEST(BundleValueCoreFoundation, ReadsStringValuesAndReleasesWhatItMakes) {
  TempDir s;
  const std::string bundle =
      bundle_with(s, "A.app", "Contents/Info.plist",
                  "CFBundleIdentifier=com.example.app\n"
                  "CFBundleShortVersionString=7.2 \\u00E9t\\u00E9 \\uD83D\\uDE80\n"
                  "CFBundleVersion#7201\n");
  EXPECT_EQ(value_of(bundle, kBundleIdentifierKey), "com.example.app");
  EXPECT_EQ(value_of(bundle, kBundleShortVersionKey), "7.2 \xC3\xA9t\xC3\xA9 \xF0\x9F\x9A\x80");
  const std::string number =
      bundle_with(s, "N.app", "Contents/Info.plist", "CFBundleIdentifier#7201\n");
  EXPECT_EQ(value_of(number, kBundleIdentifierKey), "<none>");    // a number
  EXPECT_EQ(value_of(number, kBundleShortVersionKey), "<none>");  // missing
  EXPECT_EQ(value_of(s / "Missing.app", kBundleIdentifierKey), "<none>");
  const std::string flat =
      bundle_with(s, "Flat.app", "Info.plist", "CFBundleIdentifier=com.example.flat\n");
  EXPECT_EQ(value_of(flat, kBundleIdentifierKey), "com.example.flat");
}

// Both values from one bundle made once: each as it is read, and
// nothing left behind, whether the values are there or not.
TEST(BundleValueCoreFoundation, BothValuesInOnePass) {
  TempDir s;
  const std::string bundle = bundle_with(s, "A.app", "Contents/Info.plist",
                                         "CFBundleIdentifier=com.example.app\n"
                                         "CFBundleShortVersionString=7.2 \\u00E9t\\u00E9\n");
  const std::string number = bundle_with(s, "N.app", "Contents/Info.plist",
                                         "CFBundleIdentifier#7\nCFBundleShortVersionString=1.0\n");
  // A platform key of another kind than a string still replaces its key.
  const std::string macos_numbers =
      bundle_with(s, "M.app", "Contents/Info.plist",
                  "CFBundleIdentifier=com.example.app\nCFBundleIdentifier-macos#7\n"
                  "CFBundleShortVersionString=1.0\nCFBundleShortVersionString-macos#2\n");
  const struct {
    std::string bundle;
    const char* identifier;
    const char* version;
  } cases[] = {
      {bundle, "com.example.app", "7.2 \xC3\xA9t\xC3\xA9"},
      {number, "<none>", "1.0"},
      {macos_numbers, "<none>", "<none>"},
      {s / "Missing.app", "<none>", "<none>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bundle);
    const BundleValues values = bundle_values_of(c.bundle);
    EXPECT_EQ(cf_fake::live_objects(), 0);
    EXPECT_EQ(values.identifier ? std::string(values.identifier.get()) : "<none>", c.identifier);
    EXPECT_EQ(values.short_version ? std::string(values.short_version.get()) : "<none>", c.version);
    EXPECT_EQ(value_of(c.bundle, kBundleIdentifierKey), c.identifier);
    EXPECT_EQ(value_of(c.bundle, kBundleShortVersionKey), c.version);
  }
}

TEST(BundleValueCoreFoundation, ValuesHoldingCharactersXmlForbidsAreNoValue) {
  TempDir s;
  const struct {
    const char* written;  // \uXXXX is one UTF-16 unit
    const char* expected;
  } cases[] = {
      {"a\\u0000b", "<none>"},
      {"a\\u0001b", "<none>"},
      {"a\\u001Bb", "<none>"},
      {"a\\uFFFEb", "<none>"},
      {"a\\uFFFFb", "<none>"},
      {"a\\uD800b", "<none>"},
      {"a\\uDC00", "<none>"},
      {"a\\uD800", "<none>"},
      {"a\tb\\u000D\\u007F", "a\tb\r\x7F"},
      {"\\uD83D\\uDE80", "\xF0\x9F\x9A\x80"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    const std::string bundle = bundle_with(s, std::to_string(n++) + ".app", "Contents/Info.plist",
                                           std::string("CFBundleIdentifier=") + c.written + "\n");
    EXPECT_EQ(value_of(bundle, kBundleIdentifierKey), c.expected);
  }
}

// Each of these would stall CoreFoundation's own bundle code or have it
// read more than the limit; the reader must give no value, and at once.  It
// runs in a child process that an alarm ends if it waits.
TEST(BundleValueCoreFoundation, FilesFailingTheChecksAreNotReadByCoreFoundation) {
  TempDir s;
  const std::string valid = "CFBundleIdentifier=com.example.app\n";
  // A bundle `name` with a FIFO at `relative`, alone or beside a valid
  // Contents/Info.plist.
  const auto fifo_at = [&](const std::string& name, const std::string& relative) {
    const fs::path fifo = fs::path(s.path) / name / relative;
    fs::create_directories(fifo.parent_path());
    fs::remove(fifo);
    if (mkfifo(fifo.c_str(), 0600) != 0) std::abort();
    return s / name;
  };
  const auto with_fifo = [&](const std::string& name, const std::string& relative) {
    bundle_with(s, name, "Contents/Info.plist", valid);
    return fifo_at(name, relative);
  };
  std::string big = valid;
  big.resize(17u << 20, '\n');
  std::string at_limit = valid;
  at_limit.resize(kInfoPlistMaxBytes, '\n');
  const struct {
    const char* what;
    std::string bundle;
    bool readable;
  } cases[] = {
      {"a FIFO as Contents/Info.plist", with_fifo("Fifo.app", "Contents/Info.plist"), false},
      {"a FIFO as Contents/Info-macos.plist",
       with_fifo("FifoMacos.app", "Contents/Info-macos.plist"), false},
      {"a FIFO as the root Info.plist", fifo_at("FlatFifo.app", "Info.plist"), false},
      {"a FIFO as Resources/Info.plist of a bundle without Contents",
       fifo_at("ResourcesFifo.app", "Resources/Info.plist"), false},
      {"a FIFO as contents/info.plist, in lower case",
       fifo_at("LowerFifo.app", "contents/info.plist"), false},
      {"a 17 MiB Info.plist", bundle_with(s, "Big.app", "Contents/Info.plist", big), false},
      {"a 17 MiB Info-macos.plist",
       [&] {
         const std::string bundle = bundle_with(s, "BigMacos.app", "Contents/Info.plist", valid);
         bundle_with(s, "BigMacos.app", "Contents/Info-macos.plist", big);
         return bundle;
       }(),
       false},
      {"a directory as Info.plist",
       [&] {
         const std::string bundle = s / "Dir.app";
         fs::create_directories(bundle + "/Contents/Info.plist");
         return bundle;
       }(),
       false},
      {"an Info.plist of exactly the limit",
       bundle_with(s, "Limit.app", "Contents/Info.plist", at_limit), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(
        {
          alarm(20);
          const OwnedText id = bundle_value_of(c.bundle, kBundleIdentifierKey);
          const BundleValues both = bundle_values_of(c.bundle);
          if (static_cast<bool>(both.identifier) != static_cast<bool>(id)) std::_Exit(2);
          std::_Exit(id ? 1 : 0);
        },
        testing::ExitedWithCode(c.readable ? 1 : 0), "");
  }
}

// The stand-in logs a property list it cannot parse, as CoreFoundation may:
// what the reader must keep off the program's standard error.
TEST(BundleValueCoreFoundation, TheStandInLogsWhatItCannotParse) {
  static constexpr char kDamaged[] = "<plist><dict><key>";
  CFDataRef data = CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(kDamaged),
                                sizeof kDamaged - 1);
  testing::internal::CaptureStderr();
  CFPropertyListRef list = CFPropertyListCreateWithData(kCFAllocatorDefault, data,
                                                        kCFPropertyListImmutable, nullptr, nullptr);
  const std::string logged = testing::internal::GetCapturedStderr();
  CFRelease(data);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(logged, "stand-in CoreFoundation: cannot parse the property list\n");
  EXPECT_EQ(cf_fake::live_objects(), 0);
}

}  // namespace
