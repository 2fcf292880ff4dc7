// The initialize exchange that opens every connection.
#pragma once

#include <string>
#include <string_view>

#include "json_form.h"
#include "mcp/harvoke_mcp.h"

namespace harvoke::mcp {

// The newest protocol version this server speaks.
inline constexpr std::string_view kProtocolVersion = "2025-03-26";

// The lower, compared as text, of the client's requested version and kProtocolVersion.
std::string negotiate_protocol_version(std::string_view requested);

// The response to the connection's first line, which must be an initialize request.
// Throws Error describing what came instead.
Json answer_initialize(const HarvokeMcp& handler, std::string_view first_line);

}  // namespace harvoke::mcp
