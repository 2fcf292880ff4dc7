#include "mcp/results.h"
#include "mcp/tools.h"

namespace harvoke::mcp::tools {

// The stored status of every project, most recently updated first; no audit row.
std::string list_projects(const HarvokeMcp& handler) { return project_list_text(handler.open_db().list_projects()); }

}  // namespace harvoke::mcp::tools
