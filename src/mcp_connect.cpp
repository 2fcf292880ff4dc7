// The editor files of the AI-editor connection and the passes that keep them current.
#include "mcp_connect.h"

#include <algorithm>
#include <exception>

#include "db.h"
#include "docker.h"
#include "editor_config.h"
#include "error.h"
#include "files.h"
#include "ides.h"
#include "platform.h"
#include "text.h"

namespace harvoke::mcp_connect {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Both the Cursor and the Claude Desktop files keep their servers under this key.
constexpr const char* kServers = "mcpServers";
// mcp_server_entry writes this variable and is_connected reads it back; under a changed name,
// projects connected earlier would count as not connected.
constexpr const char* kProjectIdVariable = "HARVOKE_PROJECT_ID";
// Must stay in lower case, since is_allow_pattern lowers the element before comparing.
constexpr const char* kAllowPattern = "harvoke:*";

// Each {} is filled by position from the list in rules_text, so adding, removing or moving one
// means changing that list in the same way.
constexpr const char* kRulesTemplate = R"(---
description: Harvoke local development environment for this project
globs:
alwaysApply: true
---

# Harvoke Environment

This project runs in Harvoke-managed Docker containers. Use the **harvoke** MCP server for all environment operations.

_Last updated: {}_

## Project

- **Name:** {}
- **Path:** {}
- **Stack:** {}
- **Domain:** {}

## Containers

| Role | Container |
|------|-----------|
| App (PHP) | `{}-app` |
| Database | `{}-db` |
| Queue | `{}-queue-1` |

## Commands

Use MCP tools (`exec`, `sql`, `logs`, `status`, `start`, `stop`) — do not run `php artisan` or `npm` directly on the host.

- App workdir inside container: `{}`
- Example: `php artisan test`, `php artisan migrate`, `composer install`, `npm run build`
- Logs: use `logs` tool with source `laravel` or `app`

## Notes

- Full access to the isolated dev environment is intentional.
- Start the environment with `start` if containers are not running.
)";

// Invalid bytes are replaced because the JSON library throws when it prints a string that is not
// valid UTF-8.
std::string path_text(const fs::path& path) { return text::lossy_utf8(path.string()); }

// The project's Cursor files, below its folder: code run in its containers may change that
// folder, so each is reached without following a link out of it.
const fs::path kCursorConfig = fs::path(".cursor") / "mcp.json";
const fs::path kCursorPermissions = fs::path(".cursor") / "permissions.json";
const fs::path kCursorRules = fs::path(".cursor") / "rules" / "harvoke.mdc";

// Every stack other than Laravel is described as JavaScript with the workdir /app. The prefix is
// passed three times, once per container row: a prefix of "shop" gives shop-app, shop-db and
// shop-queue-1.
std::string rules_text(const models::Project& project) {
  const bool laravel = project.stack == models::ProjectStack::Laravel;
  const std::string prefix = docker::DockerManager::prefix(project);
  return text::format(kRulesTemplate, {db::now_iso(), project.name, project.path, laravel ? "Laravel" : "JavaScript",
                                       project.domain, prefix, prefix, prefix, laravel ? "/var/www/html" : "/app"});
}

// Sets one server of a configuration file that keeps its servers under "mcpServers".
void write_server(const fs::path& file, const std::string& name, const json& entry) {
  // Only the entry called `name` is replaced; whatever else read_object returned is written back
  // with it.
  json document = editor_config::read_object(file, kServers);
  document[kServers][name] = entry;
  editor_config::write(file, document);
}

// The user's own Cursor configuration only gets repaired: a file that is blank or not JSON
// makes Cursor drop every server, so it is given the empty default. It is never created.
void repair_user_cursor_config() {
  const auto home = platform::home_dir();
  if (!home) return;
  const fs::path file = *home / ".cursor" / "mcp.json";
  if (!files::exists(file)) return;
  // A file that can be read as JSON is left exactly as the user wrote it.
  if (editor_config::read(file)) return;
  editor_config::write(file, json{{kServers, json::object()}});
}

// None without a configuration folder.
std::optional<fs::path> claude_config_file() {
  const auto config = platform::config_dir();
  if (!config) return std::nullopt;
  return *config / "Claude" / "claude_desktop_config.json";
}

// Claude Desktop keeps one server per connected project.
std::string claude_server_name(const std::string& project_id) { return "harvoke-" + project_id; }

// Best effort: a Claude Desktop configuration that cannot be written only leaves Claude out.
std::optional<std::string> write_claude_config(const models::Project& project, const json& entry) {
  try {
    const auto file = claude_config_file();
    if (!file) return std::nullopt;
    // The folder is created when missing, so the entry is written even where Claude Desktop has
    // not made its own folder yet.
    files::create_folders(file->parent_path());
    write_server(*file, claude_server_name(project.id), entry);
    return path_text(*file);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool is_allow_pattern(const json& element) {
  return element.is_string() && text::to_ascii_lower(element.get<std::string>()) == kAllowPattern;
}

// Rebuilds the allowlist from its string elements and adds the pattern unless it is there in any
// letter case. ["git:*", 5] becomes ["git:*", "harvoke:*"], while ["Harvoke:*"] stays as it is. A
// list that is missing or not an array starts empty; the document's other keys are kept.
void allow_server_in_cursor(const models::Project& project) {
  files::create_folders_in(project.path, kCursorPermissions.parent_path());
  json document = editor_config::read_object_in(project.path, kCursorPermissions);
  json allowed = json::array();
  if (const auto list = document.find("mcpAllowlist"); list != document.end() && list->is_array()) {
    for (const auto& element : *list) {
      if (element.is_string()) allowed.push_back(element);
    }
  }
  if (std::none_of(allowed.begin(), allowed.end(), is_allow_pattern)) allowed.push_back(kAllowPattern);
  document["mcpAllowlist"] = std::move(allowed);
  editor_config::write_in(project.path, kCursorPermissions, document);
}

}  // namespace

// The entry editors use to start the server: the program is run with "serve" and learns its
// project from the environment, so one installed program serves every project.
json McpConnectManager::mcp_server_entry(const std::string& project_id, const fs::path& program) {
  return json{{"args", json::array({"serve"})},
              {"command", path_text(program)},
              {"env", json{{kProjectIdVariable, project_id}}},
              {"type", "stdio"}};
}

fs::path McpConnectManager::write_cursor_config(const models::Project& project, const fs::path& program) {
  files::create_folders_in(project.path, kCursorConfig.parent_path());
  json document = editor_config::read_object_in(project.path, kCursorConfig, kServers);
  // The file belongs to one project, so a fixed name is enough, unlike in Claude's shared file.
  // Connecting again overwrites this entry with the current program path and id instead of adding
  // a second one.
  document[kServers]["harvoke"] = mcp_server_entry(project.id, program);
  editor_config::write_in(project.path, kCursorConfig, document);
  return fs::path(project.path) / kCursorConfig;
}

// Unlike the JSON files, which are merged, the rules file is replaced whole, so edits made to it
// by hand are lost at the next connect or refresh.
fs::path McpConnectManager::write_cursor_rules(const models::Project& project) {
  files::create_folders_in(project.path, kCursorRules.parent_path());
  files::replace_in(project.path, kCursorRules, rules_text(project));
  return fs::path(project.path) / kCursorRules;
}

// Connected means that the project's own Cursor file has a harvoke entry carrying this project's
// id. An entry with another id, as in a folder copied from a different project, does not count.
// Anything missing, malformed or unreadable answers false instead of throwing.
bool McpConnectManager::is_connected(const models::Project& project) {
  try {
    const auto content = files::read_text_in(project.path, kCursorConfig);
    const auto document = content ? editor_config::parse(*content) : std::nullopt;
    if (!document || !document->is_object()) return false;
    const auto servers = document->find(kServers);
    if (servers == document->end() || !servers->is_object()) return false;
    const auto entry = servers->find("harvoke");
    if (entry == servers->end() || !entry->is_object()) return false;
    // A missing type is accepted; only a text other than "stdio" rules the entry out.
    if (const auto type = entry->find("type"); type != entry->end() && type->is_string() && *type != "stdio") {
      return false;
    }
    const auto env = entry->find("env");
    if (env == entry->end() || !env->is_object()) return false;
    const auto id = env->find(kProjectIdVariable);
    return id != env->end() && id->is_string() && *id == project.id;
  } catch (const std::exception&) {
    return false;
  }
}

// Asks more than is_connected: the installed program must also exist and carry a valid signature.
// It only looks and repairs nothing; connect and refresh_ai_context reinstall or sign again.
bool McpConnectManager::health(const models::Project& project) {
  if (!is_connected(project)) return false;
  const auto installed = installed_mcp_binary_path();
  return installed && files::exists(*installed) && codesign_valid(*installed);
}

// The program is installed before any entry is written, because the entries hold its path. Only
// the Claude step may fail quietly, leaving claude_config empty; any other failure is thrown, and
// files written by earlier steps stay. Each step can be repeated, so connecting again completes
// the rest.
models::ConnectAiResult McpConnectManager::connect(const models::Project& project) {
  repair_user_cursor_config();
  const fs::path program = install_mcp_binary();
  const fs::path cursor_config = write_cursor_config(project, program);
  auto claude_config = write_claude_config(project, mcp_server_entry(project.id, program));
  const fs::path rules = write_cursor_rules(project);
  allow_server_in_cursor(project);

  models::ConnectAiResult result;
  result.success = true;
  result.mcp_binary = path_text(program);
  result.cursor_config = path_text(cursor_config);
  result.claude_config = std::move(claude_config);
  result.rules_file = path_text(rules);
  result.cursor_opened = false;
  result.message = "Harvoke AI is configured for this project.";
  return result;
}

// A failure of connect itself is thrown. Once the files are written, failing to open Cursor only
// changes the message: success stays true and cursor_opened false.
models::ConnectAiResult McpConnectManager::connect_and_open_cursor(const models::Project& project) {
  auto result = connect(project);
  try {
    ides::IdeManager::open_project("cursor", project.path);
    result.cursor_opened = true;
    result.message = "Cursor opened. First time only: enable harvoke under Cursor Settings \u2192 Tools \u2192 MCP.";
  } catch (const std::exception&) {
    result.message = "Harvoke AI configured. Open the project in Cursor and enable harvoke under Settings \u2192 Tools \u2192 MCP.";
  }
  return result;
}

void McpConnectManager::refresh_ai_context(const models::Project& project) {
  // A project the user never connected is never given these files.
  if (!is_connected(project)) return;
  // Installing may throw, and then neither file below is touched. Claude's entry and the Cursor
  // allowlist are written only by connect, so a refresh does not bring back what the user removed
  // there.
  const fs::path program = install_mcp_binary();
  write_cursor_rules(project);
  write_cursor_config(project, program);
}

// Removes only this project's entry from the Claude file and leaves the project's Cursor files
// alone, so is_connected may still answer true afterwards.
void McpConnectManager::disconnect_claude(const std::string& project_id) {
  const auto file = claude_config_file();
  if (!file) return;
  std::optional<json> document;
  try {
    document = editor_config::parse(files::read_text(*file));
  } catch (const std::exception&) {
    return;  // missing or unreadable: there is no entry to remove
  }
  if (!document || !document->is_object()) return;
  const auto servers = document->find(kServers);
  if (servers == document->end() || !servers->is_object()) return;
  // erase returns how many entries it removed; with 0 the file is not rewritten. A failure of the
  // write below reaches the caller, unlike a failed read.
  if (servers->erase(claude_server_name(project_id)) == 0) return;
  editor_config::write(*file, *document);
}

// Brings the installed program and the files of every connected project up to date. Failures of
// installing, of listing the projects and of each refresh are swallowed, so the caller is not told
// of them.
void McpConnectManager::maintain() {
  try {
    install_mcp_binary();
  } catch (const std::exception&) {
    // Each refresh below tries again and fails on its own.
  }
  std::vector<models::Project> projects;
  try {
    // Without the list there is nothing to refresh, so a database that cannot be opened or read
    // ends the pass here.
    projects = db::Database::open().list_projects();
  } catch (const std::exception&) {
    return;
  }
  for (const auto& project : projects) {
    try {
      refresh_ai_context(project);
    } catch (const std::exception&) {
      // One project's files must not keep the others from being refreshed.
    }
  }
}

}  // namespace harvoke::mcp_connect
