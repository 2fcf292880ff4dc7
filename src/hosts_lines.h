// Reading and rewriting the text of a hosts file, line by line. Nothing here touches a file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace harvoke::hosts_lines {

// What the lookups see of one line of the file.
struct HostsLine {
  std::string_view first_host;
  // Some host name on the line is localhost: such a line is never removed.
  bool names_localhost = false;
};

// Blank lines, comment lines and lines without a host name give none.
std::optional<HostsLine> parse_line(std::string_view line);

bool is_localhost(std::string_view name);

// Whether some line's first host name is exactly `domain` (aliases and comments do not count).
bool lists(const std::string& content, std::string_view domain);

// The content without the lines whose first host name is one of `domains`, lines naming
// localhost excepted; none when no line goes. Lines that stay are kept as they are, with "\n"
// line ends.
std::optional<std::string> without_lines_for(const std::string& content, const std::vector<std::string>& domains);

}  // namespace harvoke::hosts_lines
