// JavaScript stack: reading a project's package.json to decide how its dev server runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace harvoke::stacks::javascript {

// What package.json says about running the project.
struct JsScanInfo {
  std::string node_version;     // Node major of the Docker image: "20", "22" or "24"
  std::string package_manager;  // "pnpm", "yarn" or "npm"
  std::string dev_command;      // "{package_manager} run {script}"
  std::vector<std::string> warnings;
  std::optional<std::string> dev_tool;  // e.g. "vite"
};

// Reads {folder}/package.json. Throws Error: "Could not read {path}", the JSON reader's message,
// "No scripts in package.json", or "No live dev script in package.json (found: ...)...".
JsScanInfo scan_package_json(const std::string& folder);

// Script classifiers; names and commands are compared in ASCII lower case.
bool is_production_build_script(std::string_view name, std::string_view command);
bool is_live_dev_script(std::string_view name, std::string_view command);

// Whether the folder holds an entry whose name starts with `pattern` less its trailing '*'s
// ("vite.config.*" matches vite.config.ts). Not recursive; never fails.
bool glob_exists(const std::string& folder, std::string_view pattern);

}  // namespace harvoke::stacks::javascript
