// Append-only text files of lines in the data folder, shared by the install and environment
// logs. Every operation opens the file anew and swallows every failure, so any thread of
// either program may write at any time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace harvoke::log_file {

// <data folder>/harvoke, or /tmp/harvoke when the data folder cannot be determined.
std::filesystem::path folder();

class LogFile {
 public:
  explicit constexpr LogFile(std::string_view file_name) : file_name_(file_name) {}

  std::filesystem::path path() const;
  // Writes `line` and "\n" in one append, creating the folder and the file when missing.
  void append(std::string_view line) const;
  // The last `count` lines, oldest first; empty when the file is missing, unreadable or not UTF-8.
  std::vector<std::string> tail(uint32_t count) const;
  // Replaces the whole file by `content`.
  void replace(std::string_view content) const;

 private:
  std::string_view file_name_;
};

}  // namespace harvoke::log_file
