// The seven tools: names, descriptions, input schemas and bodies.
#pragma once

#include "mcp/harvoke_mcp.h"

namespace harvoke::mcp {

ToolTable build_tool_table();

}  // namespace harvoke::mcp
