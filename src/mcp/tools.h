// The tool bodies. Each answers its result's text or throws the failure to report.
#pragma once

#include <string>

#include "mcp/harvoke_mcp.h"
#include "mcp/params.h"

namespace harvoke::mcp::tools {

std::string list_projects(const HarvokeMcp& handler);
std::string status(const HarvokeMcp& handler, const ProjectIdParams& params);
std::string start(const HarvokeMcp& handler, const ProjectIdParams& params);
std::string stop(const HarvokeMcp& handler, const ProjectIdParams& params);
std::string logs(const HarvokeMcp& handler, const LogsParams& params);
std::string exec(const HarvokeMcp& handler, const ExecParams& params);
std::string sql(const HarvokeMcp& handler, const SqlParams& params);

}  // namespace harvoke::mcp::tools
