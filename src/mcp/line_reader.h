// Message lines read from the client, each at most a fixed size.
#pragma once

#include <cstddef>
#include <istream>
#include <optional>
#include <string>

namespace harvoke::mcp {

// Large enough for any real SQL text or command.
inline constexpr std::size_t kMaxLineBytes = std::size_t{16} << 20;

struct InputLine {
  // Without the final "\n" or "\r\n"; empty when the line was too long.
  std::string text;
  // The line held more than the limit; its bytes were read past and dropped.
  bool too_long = false;
};

class LineReader {
 public:
  explicit LineReader(std::istream& in, std::size_t max_bytes = kMaxLineBytes) : in_(in), max_bytes_(max_bytes) {}

  // The next line that holds anything but blanks; none at the end of input. A line over the
  // limit is never held whole: reading stops keeping it at the limit.
  std::optional<InputLine> next();

 private:
  std::optional<InputLine> next_line();

  std::istream& in_;
  std::size_t max_bytes_;
};

// "longer than 16777216 bytes"
std::string too_long_text(std::size_t max_bytes = kMaxLineBytes);

}  // namespace harvoke::mcp
