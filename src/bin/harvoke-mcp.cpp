// harvoke-mcp: the MCP server that AI editors start over standard input and output.
// Every command line serves alike; editors pass "serve".
#include <signal.h>

#include <algorithm>
#include <iostream>
#include <thread>

#include "error.h"
#include "mcp/harvoke_mcp.h"
#include "mcp/protocol_stdio.h"
#include "mcp/server.h"
#include "mcp/worker_pool.h"

int main() {
  using namespace harvoke;

  // A client that has gone makes a write fail, instead of ending the program in the middle of
  // ending its calls. Child processes start with the default again.
  signal(SIGPIPE, SIG_IGN);
  // Its threads start with the first tool calls.
  mcp::WorkerPool pool(std::max(2u, std::thread::hardware_concurrency()));
  mcp::ProtocolStdio stdio;
  try {
    const auto handler = mcp::HarvokeMcp::from_environment();
    mcp::serve(handler, stdio.in(), stdio.out(), pool);
  } catch (const std::exception& failure) {
    std::cerr << "Error: " << as_error(failure).full_text() << '\n';
    return 1;
  }
  return 0;
}
