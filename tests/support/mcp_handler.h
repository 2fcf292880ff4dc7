// A handler for MCP tests: the store in a temporary home, recorded sleeps, a chosen working folder.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "db.h"
#include "error.h"
#include "json_form.h"
#include "mcp/harvoke_mcp.h"
#include "mcp/methods.h"
#include "models.h"
#include "support/temp_dir.h"
#include "uuid.h"

namespace harvoke::testing {

struct McpTestWorld {
  TempHome home;
  std::vector<std::chrono::milliseconds> sleeps;
  std::filesystem::path working_dir = "/";

  mcp::Seams seams() {
    return {[] { return db::Database::open(); }, [this](std::chrono::milliseconds wait) { sleeps.push_back(wait); },
            [this] { return working_dir; }};
  }

  mcp::HarvokeMcp handler(std::optional<std::string> default_project_id = std::nullopt) {
    return mcp::HarvokeMcp(std::move(default_project_id), seams());
  }
};

// The text of the answer to a call of `tool` with `arguments` through `handler`, or "error: " and
// the message of the JSON-RPC error it gets.
inline std::string tool_answer(const mcp::HarvokeMcp& handler, const std::string& tool, const Json& arguments) {
  try {
    const auto result = mcp::answer_request(handler, "tools/call", Json{{"name", tool}, {"arguments", arguments}});
    return result.at("content").at(0).at("text").get<std::string>();
  } catch (const std::exception& error) {
    return "error: " + top_level_message(error);
  }
}

inline models::Project stored_project(const std::string& name, const std::string& path,
                                      const std::string& updated_at = "2026-01-01T10:00:00+00:00") {
  models::Project project;
  project.id = uuid::new_v4();
  project.name = name;
  project.path = path;
  project.php_version = "8.3";
  project.domain = name + ".test";
  project.created_at = "2026-01-01T09:00:00+00:00";
  project.updated_at = updated_at;
  db::Database::open().insert_project(project);
  return project;
}

}  // namespace harvoke::testing
