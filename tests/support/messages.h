// The lines the commands fail with when a system call fails, as the tests
// expect them (without the program's name before them); `error` is the
// system's text for the error.  One copy, for every test that injects
// failures.
#pragma once

#include <string>

namespace message {

inline std::string lock(const std::string& journal, const std::string& error) {
  return "cannot lock journal " + journal + ": " + error;
}
inline std::string journal_open(const std::string& path, const std::string& error) {
  return "cannot write journal " + path + ": " + error;
}
inline std::string journal_write(const std::string& error) {
  return "journal write failed: " + error;
}
inline std::string journal_fsync(const std::string& error) {
  return "journal fsync failed: " + error;
}
inline std::string journal_rename(const std::string& error) {
  return "journal rename failed: " + error;
}
inline std::string stamp(const std::string& path, const std::string& error) {
  return "cannot stamp " + path + ": " + error;
}
inline std::string backup_rename(const std::string& error) {
  return "backup rename failed (" + error + "); recovery completes it";
}
inline std::string set_aside_rename(const std::string& error) {
  return "set-aside rename failed (" + error + "); recovery completes it";
}
inline std::string swap_exchange(const std::string& error) {
  return "atomic exchange failed (" + error + "); the previous build is untouched";
}
inline std::string rollback_exchange(const std::string& error) {
  return "rollback exchange failed (" + error + "); the new bundle stays canonical";
}

}  // namespace message
