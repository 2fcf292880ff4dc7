// JavaScript stack: reading a project's package.json to decide how its dev server runs, and
// running that dev server as the project's app container.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models.h"
#include "stacks/laravel.h"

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

// "pnpm" when the folder has pnpm-lock.yaml, else "yarn" with yarn.lock, else "npm".
std::string package_manager_of(const std::string& folder);

// The names of the folder's package.json scripts whose command is a non-blank string, in byte
// order with those that only run production builds last; none when package.json cannot be read
// or has no scripts object.
std::optional<std::vector<std::string>> script_names(const std::string& folder);

// Script classifiers; names and commands are compared in ASCII lower case.
bool is_production_build_script(std::string_view name, std::string_view command);
bool is_live_dev_script(std::string_view name, std::string_view command);

// Whether the folder holds an entry whose name starts with `pattern` less its trailing '*'s
// ("vite.config.*" matches vite.config.ts). Not recursive; never fails.
bool glob_exists(const std::string& folder, std::string_view pattern);

// ---- The dev-server container ----

// "node:{20|22|24}-bookworm" for the stored node_version (a whole 16-bit number; else 22).
std::string node_image(std::string_view node_version);
// "pnpm install", "yarn install", else "npm install".
std::string install_command(std::string_view package_manager);
// pnpm and Yarn come through corepack, which the Node images ship disabled.
bool uses_corepack(std::string_view package_manager);

// What a login shell in the app container runs first, "" or ending in " && ": corepack's shims
// on PATH again (a login shell resets PATH), so pnpm and yarn are found there too.
std::string shell_prelude(const models::Project& project);

// The package.json script the dev command runs ("npm run dev", "yarn dev", "pnpm run start",
// ...), read from the folder; none when it runs no script there or package.json cannot be read.
std::optional<std::string> script_run_by(const std::string& folder, std::string_view dev_command);

// The script a dev command runs by name ("npm run dev", "pnpm run start", "npm start") when the
// folder's package.json lacks it; none when it has it, or the command names no script.
std::optional<std::string> missing_script(const std::string& folder, std::string_view dev_command);

// The major version of the folder's webpack-dev-server: the installed one's, else the first
// number of the range package.json gives it; none when neither says.
std::optional<uint16_t> webpack_dev_server_major(const std::string& folder);

// The trimmed dev command, adapted so the server listens on 0.0.0.0 and port 5173: the listen
// flags of the tool that `script` (else the command itself) starts, passed the way the command's
// package manager forwards them (npm after "--"). Tools without such flags read HOST and PORT
// from the environment. webpack-dev-server's page client is pointed at the page's own host and
// port unless `webpack_dev_server_major` is below 4 (none: the current release).
std::string adapt_dev_command(std::string_view dev_command, std::string_view script = {},
                              std::optional<uint16_t> webpack_dev_server_major = std::nullopt);

// "{prefix}-home": the app container's home, kept from one start to the next.
std::string home_volume(const models::Project& project);
// Removes the project's home volume when there is one. Throws Error.
void remove_home(const models::Project& project);

// (Re)creates "{prefix}-app" running the project's dev server, keeping the host port of a
// running one. Answers "{container}:{port}" with the published host port: the router's port 80
// reaches the app only by its domain. Throws Error.
std::string start_app(const models::Project& project);

// Steps are recorded, and a failure ends the setup, the same way as in the Laravel setup.
using laravel::push_hosts_step;
using laravel::push_step;
using laravel::SetupOutcome;

// Waits for the dev server and, when allowed and the project uses the hosts file, adds its
// hosts entry (an entry that cannot be added is answered as `hosts_problem`). The start log names
// the dependencies whose build scripts pnpm skipped.
SetupOutcome setup(const models::Project& project, bool configure_hosts);

}  // namespace harvoke::stacks::javascript
