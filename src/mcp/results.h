// The texts of successful tool results.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "json_form.h"
#include "models.h"

namespace harvoke::mcp {

// Pretty JSON with a two-space indent and no final line break; `fallback` if printing fails.
std::string pretty_json(const Json& value, std::string_view fallback);

// A record as a tool result: pretty JSON, "{}" if printing fails.
template <class Record>
std::string json_result(const Record& record) {
  return pretty_json(Json(record), "{}");
}

// list_projects: id, name, path, stack, status and url of each project, in the order given.
std::string project_list_text(const std::vector<models::Project>& projects);

// The Laravel log entries, pretty; "[]" if printing fails.
std::string log_entries_text(const std::vector<models::LogEntry>& entries);

// A container's output as one compact object {"container": ..., "lines": ...}.
std::string container_logs_text(const std::string& container, const std::string& lines);

}  // namespace harvoke::mcp
