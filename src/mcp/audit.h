// The audit_log rows of tool calls, which the desktop program shows as AI activity.
// Writing one never fails a tool: every failure is dropped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "db.h"
#include "mcp/harvoke_mcp.h"
#include "models.h"

namespace harvoke::mcp {

struct AuditRow {
  std::string project_id;
  std::string tool;
  std::optional<std::string> command = std::nullopt;
  std::optional<std::string> container = std::nullopt;
  std::optional<int32_t> exit_code = std::nullopt;
};

void record_call(db::Database& store, const AuditRow& row);

// For a tool whose work already ran: opens its own connection, and a store that cannot be
// opened only loses the row, never the result.
void record_call(const HarvokeMcp& handler, const AuditRow& row);

// exec's row: inserted before the command runs, completed once it ran.
class ExecAuditRow {
 public:
  ExecAuditRow(db::Database& store, std::string project_id, std::string command);
  // Completes the inserted row, or inserts a whole one when the first insert failed.
  void complete(const models::ExecResult& result);

 private:
  db::Database& store_;
  std::string project_id_;
  std::string command_;
  int64_t id_ = 0;
};

}  // namespace harvoke::mcp
