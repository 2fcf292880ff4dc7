/*
 * Turns projects, log entries and container output into the JSON text that a tool call answers
 * with. Lists go through pretty_json, which swaps a printing failure for a fixed text; container
 * output is printed directly.
 */
#include "mcp/results.h"

#include "mcp/params.h"

namespace harvoke::mcp {

std::string pretty_json(const Json& value, std::string_view fallback) {
  try {
    return json_form::dump(value, 2);
  } catch (const std::exception&) {
    return std::string(fallback);
  }
}

std::string project_list_text(const std::vector<models::Project>& projects) {
  GenericJson list = GenericJson::array();
  for (const auto& project : projects) {
    list.push_back({{"id", project.id},
                    {"name", project.name},
                    {"path", project.path},
                    {"stack", enum_text(project.stack)},
                    {"status", enum_text(project.status)},
                    {"url", project.url}});
  }
  // The fallback covers only the printing: an exception while the list is built above still
  // reaches the caller.
  return pretty_json(Json(list), "{}");
}

std::string log_entries_text(const std::vector<models::LogEntry>& entries) { return pretty_json(Json(entries), "[]"); }

std::string container_logs_text(const std::string& container, const std::string& lines) {
  // No indent is given, so the object stays on one line, and a printing failure is thrown to the
  // caller.
  return json_form::dump(Json(GenericJson{{"container", container}, {"lines", lines}}));
}

}  // namespace harvoke::mcp
