// The methods served once the connection is initialized.
#pragma once

#include <string_view>

#include "json_form.h"
#include "mcp/harvoke_mcp.h"

namespace harvoke::mcp {

// The result of one request: ping, tools/list or tools/call. Throws rpc::RpcError.
Json answer_request(const HarvokeMcp& handler, std::string_view method, const Json& params);

}  // namespace harvoke::mcp
