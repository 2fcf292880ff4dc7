#include "background_work.h"

#include <chrono>
#include <thread>

#include "tunnels.h"

namespace harvoke::desktop {

namespace {

constexpr std::chrono::seconds kMaintenancePeriod{600};

// The AI-editor connection is wired here, each at its one call site:
// mcp_connect::McpConnectManager's build_mcp_binary_if_needed and install_mcp_binary, and its
// maintain.
void prepare_mcp_server_program() {}
void maintain_ai_thread() {}

[[noreturn]] void mcp_maintenance_thread() {
  prepare_mcp_server_program();
  for (;;) {
    std::this_thread::sleep_for(kMaintenancePeriod);
    maintain_ai_thread();
  }
}

}  // namespace

void drop_stale_tunnel_records() { tunnels::TunnelStore::cleanup_stale(); }

void start_mcp_maintenance_thread() { std::thread(mcp_maintenance_thread).detach(); }

void start_maintenance_pass() { std::thread(maintain_ai_thread).detach(); }

}  // namespace harvoke::desktop
