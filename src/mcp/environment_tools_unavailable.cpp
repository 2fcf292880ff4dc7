// Until the environment services are part of the library, the tools that need them say so.
#include "mcp/tools.h"

#if !HARVOKE_MCP_ENVIRONMENT_TOOLS

namespace harvoke::mcp::tools {

namespace {

[[noreturn]] void unavailable() { throw Error("environment operations are not available in this build"); }

}  // namespace

std::string status(const HarvokeMcp&, const ProjectIdParams&) { unavailable(); }
std::string start(const HarvokeMcp&, const ProjectIdParams&) { unavailable(); }
std::string stop(const HarvokeMcp&, const ProjectIdParams&) { unavailable(); }
std::string logs(const HarvokeMcp&, const LogsParams&) { unavailable(); }
std::string exec(const HarvokeMcp&, const ExecParams&) { unavailable(); }
std::string sql(const HarvokeMcp&, const SqlParams&) { unavailable(); }

}  // namespace harvoke::mcp::tools

#endif
