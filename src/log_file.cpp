/*
 * Writes and reads whole files of lines, opening them by path on each call, so a LogFile carries
 * only its name and threads share no descriptor. append and replace both go through write_file and
 * differ only in the flag they open with; tail loads the whole file before it cuts.
 */
#include "log_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <system_error>

#include "platform.h"
#include "text.h"

namespace harvoke::log_file {

namespace {

void write_file(const std::filesystem::path& path, int flags, std::string_view bytes) {
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0666);
  if (fd < 0) return;
  // One write per call keeps concurrent appends of whole lines apart.
  [[maybe_unused]] const ssize_t written = ::write(fd, bytes.data(), bytes.size());
  ::close(fd);
}

}  // namespace

std::filesystem::path folder() {
  const auto data = platform::data_dir();
  return (data ? *data : std::filesystem::path("/tmp")) / "harvoke";
}

std::filesystem::path LogFile::path() const { return folder() / file_name_; }

void LogFile::append(std::string_view line) const {
  std::string entry(line);
  entry += '\n';
  write_file(path(), O_APPEND, entry);
}

std::vector<std::string> LogFile::tail(uint32_t count) const {
  std::ifstream in(path(), std::ios::binary);
  if (!in) return {};
  std::ostringstream content;
  content << in.rdbuf();
  // One invalid byte anywhere empties the answer, even when the last lines are valid.
  if (in.bad() || !text::is_valid_utf8(content.str())) return {};
  auto lines = text::split_lines(content.str());
  // With 10 lines and a count of 3 the first 7 go. The size test keeps end() - count from reaching
  // before the first line.
  if (lines.size() > count) lines.erase(lines.begin(), lines.end() - count);
  return lines;
}

void LogFile::replace(std::string_view content) const { write_file(path(), O_TRUNC, content); }

}  // namespace harvoke::log_file
