// The AI-editor connection: the installed copy of the MCP server program and the files that
// let Cursor and Claude Desktop start it for a project.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "models.h"

namespace harvoke::mcp_connect {

class McpConnectManager {
 public:
  // ---- The MCP server program ----

  // Kept so start-up reads as the other callers do: the program is never built here, only
  // installed from a finished build. Always succeeds.
  static void build_mcp_binary_if_needed();
  // ~/.harvoke/bin/harvoke-mcp, the copy that editors start; none without a home folder.
  static std::optional<std::filesystem::path> installed_mcp_binary_path();
  // $HARVOKE_MCP_BINARY when that exists, else "harvoke-mcp" beside the running program.
  // Throws Error "Could not find harvoke-mcp binary. ...".
  static std::filesystem::path find_mcp_binary_source();
  // Brings ~/.harvoke/bin/harvoke-mcp up to date with the source (a newer source replaces it
  // in one rename, so a running copy is never overwritten), executable and signed; a copy that
  // is not an executable regular file is replaced the same way. Answers its path. Throws Error.
  static std::filesystem::path install_mcp_binary();
  static bool codesign_valid(const std::filesystem::path& path);
  // Throws Error "Invalid MCP binary path: {path}" or the signing failure.
  static void sign_mcp_binary(const std::filesystem::path& path);

  // ---- Editor files ----
  // The project's .cursor files are never reached through a link out of its folder: such a link
  // is an Error "{link} links to {target}, outside {folder}", and nothing is written then.

  // {"args": ["serve"], "command": PROGRAM, "env": {"HARVOKE_PROJECT_ID": ID}, "type": "stdio"}
  static nlohmann::json mcp_server_entry(const std::string& project_id, const std::filesystem::path& program);
  // Sets the "harvoke" server of the project's .cursor/mcp.json; answers the file. Throws Error.
  static std::filesystem::path write_cursor_config(const models::Project& project, const std::filesystem::path& program);
  // Rewrites the project's .cursor/rules/harvoke.mdc; answers the file. Throws Error.
  static std::filesystem::path write_cursor_rules(const models::Project& project);
  // Whether the project's .cursor/mcp.json starts this program's server for this project.
  // Reads only; any failure answers false.
  static bool is_connected(const models::Project& project);
  // Connected, and the installed program is there and passes the signature check.
  static bool health(const models::Project& project);

  // Installs the program and writes every editor file for the project. Throws Error.
  static models::ConnectAiResult connect(const models::Project& project);
  // connect, then opens the project in Cursor; not opening is reported, not thrown.
  static models::ConnectAiResult connect_and_open_cursor(const models::Project& project);
  // For a connected project only: reinstalls the program and rewrites the project's rules and
  // Cursor configuration. Throws Error.
  static void refresh_ai_context(const models::Project& project);
  // Removes the project's "harvoke-{id}" server from the Claude Desktop configuration; its other
  // servers and members stay. A file that is missing, unreadable or not JSON is left alone.
  // Throws Error only when the file cannot be rewritten.
  static void disconnect_claude(const std::string& project_id);
  // One maintenance pass: installs the program and refreshes every connected project, over a
  // database connection of its own. Never fails.
  static void maintain();
};

}  // namespace harvoke::mcp_connect
