// The MCP server handler: the default project, the seven tools, and what every tool shares.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "db.h"
#include "json_form.h"
#include "models.h"
#include "params.h"

namespace harvoke::mcp {

class HarvokeMcp;

struct Tool {
  std::string name;
  std::string description;
  GenericJson input_schema;
  // Decodes the call's arguments (null when it sent none) and runs the body: the result's
  // text, or ParamsError / Error.
  std::function<std::string(const HarvokeMcp& handler, const Json& arguments)> run;
  // Work that a cancellation must not leave half-done (start, stop): once its body has begun,
  // a cancelled call still runs to its end and stores its outcome; only its answer is dropped.
  bool runs_to_its_end = false;
};

// By name; byte order is the listing order.
using ToolTable = std::map<std::string, Tool, std::less<>>;

// What the handler reaches outside the process; tests put their own in place.
struct Seams {
  std::function<db::Database()> open_database;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<std::filesystem::path()> current_dir;

  static Seams system();
};

class HarvokeMcp {
 public:
  // Takes the default project from HARVOKE_PROJECT_ID as it is now.
  static HarvokeMcp from_environment(Seams seams = Seams::system());
  HarvokeMcp(std::optional<std::string> default_project_id, Seams seams);

  const std::optional<std::string>& default_project_id() const { return default_project_id_; }

  // The initialize answer without the protocol version: capabilities, instructions, implementation.
  Json get_info() const;
  const Tool* get_tool(std::string_view name) const;
  const ToolTable& tools() const { return tool_table_; }

  // The project a call works on: its project_id, else the default project, else the one whose
  // folder holds the working directory or lies inside it.
  models::Project load_project(const std::optional<std::string>& project_id) const;
  // A fresh connection, opened again after 150 ms and 300 ms while the store is locked.
  db::Database open_db() const;

 private:
  std::optional<std::string> default_project_id_;
  ToolTable tool_table_;
  Seams seams_;
};

}  // namespace harvoke::mcp
