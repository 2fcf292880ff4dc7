// An SQL text fed to a database client through a quoted here-document: the shell expands
// nothing in it, and no line of it can end the document and reach the shell.
#pragma once

#include <string>
#include <string_view>

namespace harvoke::sql_heredoc {

inline constexpr std::string_view kMarker = "HARVOKE_SQL";

// "{client} <<'HARVOKE_SQL'\n{sql}\nHARVOKE_SQL". Throws Error when a line of the SQL is the
// marker alone.
std::string feed(std::string_view client, std::string_view sql);

}  // namespace harvoke::sql_heredoc
