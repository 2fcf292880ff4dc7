// One MCP connection: the handshake, then every message until the input ends.
#pragma once

#include <istream>
#include <ostream>

#include "mcp/harvoke_mcp.h"
#include "mcp/worker_pool.h"

namespace harvoke::mcp {

// Reads one message per line from `in` and writes each answer as one line to `out`. Tool calls
// run on `pool`; every other message is answered at once on the reading thread, so answers may
// come in another order than their requests. A call that the client cancels
// (notifications/cancelled) is not answered; it ends the processes it runs, or, a start or stop
// whose body has begun, runs to its end; what runs on no longer holds one of the pool's threads
// from the calls that come after it. Once `in` has ended,
// the processes of every call still running are ended (and later calls start none), and serve
// returns when the calls have answered; throws Error when the connection does not open with an
// initialize request.
void serve(const HarvokeMcp& handler, std::istream& in, std::ostream& out, WorkerPool& pool);

}  // namespace harvoke::mcp
