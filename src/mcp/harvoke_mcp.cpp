/*
 * Holds what the tool calls share: the tool table, the default project and the seams to the store,
 * the clock and the working directory. A project id comes from the call, then the default, then a
 * directory match, and its project is read through a newly opened connection.
 */
#include "harvoke_mcp.h"

#include <cstdlib>
#include <thread>

#include "error.h"
#include "mcp/project_resolution.h"
#include "mcp/tool_table.h"
#include "text.h"

namespace harvoke::mcp {

namespace {

constexpr const char* kInstructions =
    "Harvoke MCP server \u2014 manage local Docker dev environments. Use exec for artisan/npm/composer "
    "commands, sql for database queries, logs for container and Laravel logs, start/stop for environment "
    "control.";

}  // namespace

Seams Seams::system() {
  return {[] { return db::Database::open(); },
          [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); },
          [] { return std::filesystem::current_path(); }};
}

HarvokeMcp HarvokeMcp::from_environment(Seams seams) {
  std::optional<std::string> project_id;
  // A value that is not valid UTF-8 counts as unset, so the lookup goes on to the working
  // directory.
  if (const char* value = std::getenv("HARVOKE_PROJECT_ID"); value != nullptr && text::is_valid_utf8(value)) {
    project_id = value;
  }
  return HarvokeMcp(std::move(project_id), std::move(seams));
}

HarvokeMcp::HarvokeMcp(std::optional<std::string> default_project_id, Seams seams)
    : default_project_id_(std::move(default_project_id)), tool_table_(build_tool_table()), seams_(std::move(seams)) {}

Json HarvokeMcp::get_info() const {
  return {{"capabilities", {{"tools", Json::object()}}},
          {"serverInfo", {{"name", "harvoke-mcp"}, {"version", "0.1.15"}}},
          {"instructions", kInstructions}};
}

// The pointer leads into this handler's own table and is valid only while that lives. An unknown
// name gives null, which call_tool answers as "tool not found".
const Tool* HarvokeMcp::get_tool(std::string_view name) const {
  const auto found = tool_table_.find(name);
  return found == tool_table_.end() ? nullptr : &found->second;
}

models::Project HarvokeMcp::load_project(const std::optional<std::string>& project_id) const {
  std::string id;
  // The first source that is present decides. An id that is unknown ends in the not-found error
  // below and does not fall back to the next source.
  if (project_id) {
    id = *project_id;
  } else if (default_project_id_) {
    id = *default_project_id_;
  } else {
    const auto directory = with_context("Could not read current directory", [&] { return seams_.current_dir(); });
    const auto projects = open_db().list_projects();
    const auto matched = project_for_directory(projects, directory);
    if (!matched) {
      throw Error("No project specified. Pass project_id, set HARVOKE_PROJECT_ID, or run from a project directory.");
    }
    id = *matched;
  }
  // This is a second connection when the directory was matched, so a project deleted in between is
  // reported as not found.
  auto project = open_db().get_project(id);
  if (!project) throw Error(text::format("Project '{}' not found in Harvoke", {id}));
  return *project;
}

db::Database HarvokeMcp::open_db() const { return open_db_with_retry(seams_.open_database, seams_.sleep); }

}  // namespace harvoke::mcp
