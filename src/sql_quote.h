// Names and values written into SQL text, quoted so that no name or password can end the
// token it stands in (and a name starting with a digit is still one identifier).
#pragma once

#include <string>
#include <string_view>

namespace harvoke::sql_quote {

// "name" with every '"' doubled.
std::string postgres_identifier(std::string_view name);
// 'value' with every "'" doubled.
std::string postgres_literal(std::string_view value);
// `name` with every '`' doubled.
std::string mysql_identifier(std::string_view name);
// 'value' with every backslash and every "'" doubled.
std::string mysql_literal(std::string_view value);

}  // namespace harvoke::sql_quote
