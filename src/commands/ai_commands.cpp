// Commands that connect a project to AI editors through the MCP server program, and the list
// of what those editors did through it.
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "commands/command_groups.h"
#include "commands/project_access.h"
#include "db.h"
#include "mcp_connect.h"

namespace harvoke::commands {

namespace {

using mcp_connect::McpConnectManager;

constexpr uint32_t kDefaultAuditRows = 50;

models::ConnectAiResult connect_ai(AppState& state, const std::string& id) {
  return with_project(state, id, [](const models::Project& project) {
    McpConnectManager::build_mcp_binary_if_needed();
    return McpConnectManager::connect(project);
  });
}

models::ConnectAiResult open_project_in_cursor_with_ai(AppState& state, const std::string& id) {
  return with_project(state, id, McpConnectManager::connect_and_open_cursor);
}

// The lookup and the signature check share one lock scope.
bool check_ai_connected(AppState& state, const std::string& id) {
  return state.db.with([&](db::Database& db) {
    const auto project = db.get_project(id);
    if (!project) throw Error(kProjectNotFound);
    return McpConnectManager::health(*project);
  });
}

// The pass opens its own connection; nothing waits for it.
void maintain_ai(AppState&) {
  try {
    std::thread(McpConnectManager::maintain).detach();
  } catch (const std::system_error&) {
    throw Error("failed to spawn thread");
  }
}

// A connection of its own on every call: the activity panel polls often and never waits for
// the program's lock.
std::vector<models::AuditLogEntry> get_audit_log(AppState&, const std::string& project_id,
                                                 std::optional<uint32_t> limit) {
  return db::Database::open().list_audit_entries(project_id, limit.value_or(kDefaultAuditRows));
}

}  // namespace

std::span<const Command> ai_commands() {
  static const Command commands[] = {
      async_command("connect_ai", connect_ai, "id"),
      async_command("open_project_in_cursor_with_ai", open_project_in_cursor_with_ai, "id"),
      sync_command("check_ai_connected", check_ai_connected, "id"),
      sync_command("maintain_ai", maintain_ai),
      sync_command("get_audit_log", get_audit_log, "projectId", "limit"),
  };
  return commands;
}

}  // namespace harvoke::commands
