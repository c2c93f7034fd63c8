// Scratch directories and whole files, for every test program: those that
// link the product and run the binary (through support.h), and those that
// build their own selection of sources (tests/corefoundation_fake).
#pragma once

#include <string>
#include <vector>

// Where scratch folders and files are made: $TMPDIR, or /tmp without one.
std::string temp_base();

// A scratch directory, removed with everything in it when the test ends.
struct TempDir {
  std::string path;
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);
bool exists(const std::string& path);  // lstat succeeds
// The lines of `text`, without their line ends; a last line without one
// counts too.
std::vector<std::string> lines_of(const std::string& text);
