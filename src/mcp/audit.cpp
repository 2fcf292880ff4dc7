#include "mcp/audit.h"

namespace harvoke::mcp {

void record_call(db::Database& store, const AuditRow& row) {
  try {
    store.insert_audit_entry(row.project_id, row.tool, row.command, row.container, row.exit_code);
  } catch (const std::exception&) {
    // The call's answer does not depend on its audit row.
  }
}

void record_call(const HarvokeMcp& handler, const AuditRow& row) {
  try {
    auto store = handler.open_db();
    record_call(store, row);
  } catch (const std::exception&) {
    // The work ran already; failing now would make clients run it twice.
  }
}

ExecAuditRow::ExecAuditRow(db::Database& store, std::string project_id, std::string command)
    : store_(store), project_id_(std::move(project_id)), command_(std::move(command)) {
  try {
    id_ = store_.insert_audit_entry(project_id_, "exec", command_, std::nullopt, std::nullopt);
  } catch (const std::exception&) {
    id_ = 0;
  }
}

void ExecAuditRow::complete(const models::ExecResult& result) {
  if (id_ <= 0) {
    record_call(store_, {project_id_, "exec", command_, result.container, result.exit_code});
    return;
  }
  try {
    store_.complete_audit_entry(id_, result.exit_code, result.container);
  } catch (const std::exception&) {
    // As for every audit write.
  }
}

}  // namespace harvoke::mcp
