// One MCP connection: the handshake, then every message until the input ends.
#pragma once

#include <istream>
#include <ostream>

#include "mcp/harvoke_mcp.h"
#include "mcp/worker_pool.h"

namespace harvoke::mcp {

// Reads one message per line from `in` and writes each answer as one line to `out`. Tool calls
// run on `pool`; every other message is answered at once on the reading thread, so answers may
// come in another order than their requests. Returns once `in` has ended and every answer is
// written; throws Error when the connection does not open with an initialize request.
void serve(const HarvokeMcp& handler, std::istream& in, std::ostream& out, WorkerPool& pool);

}  // namespace harvoke::mcp
