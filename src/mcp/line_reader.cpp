/*
 * Reads newline-ended messages byte by byte from the stream's buffer, keeping at most max_bytes_
 * of a line. Blank lines are skipped, while overlong ones are passed on, marked, so the caller
 * learns of them.
 */
#include "mcp/line_reader.h"

#include "text.h"

namespace harvoke::mcp {

std::optional<InputLine> LineReader::next() {
  while (auto line = next_line()) {
    if (line->too_long || !text::trim_view(line->text).empty()) return line;
  }
  return std::nullopt;
}

std::optional<InputLine> LineReader::next_line() {
  using Traits = std::istream::traits_type;
  std::streambuf& buffer = *in_.rdbuf();
  InputLine line;
  bool read_any = false;
  for (auto next = buffer.sbumpc(); !Traits::eq_int_type(next, Traits::eof()); next = buffer.sbumpc()) {
    read_any = true;
    const char c = Traits::to_char_type(next);
    if (c == '\n') break;
    if (line.too_long) continue;
    // With a limit of 4, "abcd" fits and a fifth byte, even a "\r", makes the line too long.
    if (line.text.size() == max_bytes_) {
      line.too_long = true;
      // Swapping frees the memory, which clear() would keep.
      std::string().swap(line.text);
      continue;
    }
    line.text.push_back(c);
  }
  // A last line without a newline still counts.
  if (!read_any) return std::nullopt;
  if (!line.text.empty() && line.text.back() == '\r') line.text.pop_back();
  return line;
}

std::string too_long_text(std::size_t max_bytes) { return "longer than " + std::to_string(max_bytes) + " bytes"; }

}  // namespace harvoke::mcp
