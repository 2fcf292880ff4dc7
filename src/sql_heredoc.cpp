/*
 * Wraps SQL in a here-document after refusing text that would close it early.
 */
#include "sql_heredoc.h"

#include "error.h"
#include "text.h"

namespace harvoke::sql_heredoc {

std::string feed(std::string_view client, std::string_view sql) {
  for (const auto& line : text::split_lines(sql)) {
    // Only a whole-line match is refused; "SELECT 'HARVOKE_SQL'" passes.
    if (line == kMarker) throw Error("SQL must not contain a line holding only " + std::string(kMarker) + ".");
  }
  const std::string marker(kMarker);
  return std::string(client) + " <<'" + marker + "'\n" + std::string(sql) + "\n" + marker;
}

}  // namespace harvoke::sql_heredoc
