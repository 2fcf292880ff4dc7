/*
 * Splits hosts file text into entries, answers whether a domain leads one, and rebuilds the text
 * without chosen entries. Lookup and removal share one line parser, so a line that counts as
 * listed is also the line removal finds. The parser hands back views into its input, so a parsed
 * line must not outlive the string it came from.
 */
#include "hosts_lines.h"

#include <algorithm>

#include "text.h"

namespace harvoke::hosts_lines {

namespace {

bool is_field_separator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (start < line.size()) {
    while (start < line.size() && is_field_separator(line[start])) ++start;
    std::size_t end = start;
    while (end < line.size() && !is_field_separator(line[end])) ++end;
    if (end > start) fields.push_back(line.substr(start, end - start));
    start = end;
  }
  return fields;
}

}  // namespace

bool is_localhost(std::string_view name) { return text::to_ascii_lower(name) == "localhost"; }

std::optional<HostsLine> parse_line(std::string_view line) {
  const std::string_view trimmed = text::trim_view(line);
  if (trimmed.empty() || trimmed.front() == '#') return std::nullopt;
  const auto fields = fields_of(trimmed);
  if (fields.size() < 2) return std::nullopt;
  HostsLine parsed{fields[1]};
  for (std::size_t i = 1; i < fields.size() && fields[i].front() != '#'; ++i) {
    if (is_localhost(fields[i])) parsed.names_localhost = true;
  }
  return parsed;
}

bool lists(const std::string& content, std::string_view domain) {
  for (const auto& line : text::split_lines(content)) {
    const auto parsed = parse_line(line);
    if (parsed && parsed->first_host == domain) return true;
  }
  return false;
}

std::optional<std::string> without_lines_for(const std::string& content, const std::vector<std::string>& domains) {
  std::vector<std::string> kept;
  bool dropped = false;
  for (auto& line : text::split_lines(content)) {
    const auto parsed = parse_line(line);
    if (parsed && !parsed->names_localhost &&
        std::find(domains.begin(), domains.end(), parsed->first_host) != domains.end()) {
      dropped = true;
      continue;
    }
    kept.push_back(std::move(line));
  }
  // None lets the caller skip the administrator prompt when nothing would change.
  if (!dropped) return std::nullopt;
  std::string rewritten = text::join(kept, "\n");
  // The join puts breaks only between lines, so a final one is restored here.
  if (content.ends_with('\n')) rewritten += '\n';
  return rewritten;
}

}  // namespace harvoke::hosts_lines
