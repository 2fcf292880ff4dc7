/*
 * Quotes SQL names and values by doubling the enclosing quote inside them.
 */
#include "sql_quote.h"

#include "text.h"

namespace harvoke::sql_quote {

namespace {

// For example, a"b with '"' becomes "a""b"; an empty value becomes just the two quotes.
std::string enclose(std::string_view value, char quote) {
  const std::string single(1, quote);
  return single + text::replace_all(std::string(value), single, single + single) + single;
}

}  // namespace

std::string postgres_identifier(std::string_view name) { return enclose(name, '"'); }

std::string postgres_literal(std::string_view value) { return enclose(value, '\''); }

std::string mysql_identifier(std::string_view name) { return enclose(name, '`'); }

std::string mysql_literal(std::string_view value) {
  // MySQL by default reads backslash as an escape, so a\'b becomes 'a\\''b'.
  return enclose(text::replace_all(std::string(value), "\\", "\\\\"), '\'');
}

}  // namespace harvoke::sql_quote
