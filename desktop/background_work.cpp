/*
 * Settles what an earlier run left behind and keeps the AI-editor setup current on detached
 * threads. The long-lived thread prepares the server program once and then alternates between
 * sleeping and a pass; a single pass can also be started separately.
 */
#include "background_work.h"

#include <chrono>
#include <exception>
#include <thread>

#include "expose.h"
#include "interrupted_starts.h"
#include "mcp_connect.h"
#include "sleeper.h"
#include "tunnels.h"

namespace harvoke::desktop {

namespace {

using mcp_connect::McpConnectManager;

constexpr std::chrono::seconds kMaintenancePeriod{600};

// Editors need the installed program before the first pass; every pass retries a failure.
void prepare_mcp_server_program() {
  // Build and install are caught separately, so a failed build does not stop the install from
  // being tried.
  try {
    McpConnectManager::build_mcp_binary_if_needed();
  } catch (const std::exception&) {
  }
  try {
    McpConnectManager::install_mcp_binary();
  } catch (const std::exception&) {
  }
}

void maintain_ai_thread() { McpConnectManager::maintain(); }

[[noreturn]] void mcp_maintenance_thread() {
  prepare_mcp_server_program();
  for (;;) {
    // Sleeps first, so the first pass comes 600 seconds after the preparation.
    sleeper::sleep_for(kMaintenancePeriod);
    maintain_ai_thread();
  }
}

}  // namespace

void settle_cut_off_work(db::Database& db) {
  interrupted_starts::settle_all(db);
  expose::ExposeManager::end_abandoned_tunnels();
}

void drop_stale_tunnel_records() { tunnels::TunnelStore::cleanup_stale(); }

void start_mcp_maintenance_thread() { std::thread(mcp_maintenance_thread).detach(); }

void start_maintenance_pass() { std::thread(maintain_ai_thread).detach(); }

}  // namespace harvoke::desktop
