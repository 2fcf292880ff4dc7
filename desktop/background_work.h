// Start-up and upkeep work that runs beside the window.
#pragma once

namespace harvoke::desktop {

// Drops the records of tunnels whose process is gone; its failures are absorbed.
void drop_stale_tunnel_records();

// Starts the long-lived AI-editor maintenance thread, never joined: it installs the MCP
// server program, then runs one maintenance pass every 600 seconds.
void start_mcp_maintenance_thread();

// Starts one maintenance pass on a thread of its own (each focus gain of the window).
void start_maintenance_pass();

}  // namespace harvoke::desktop
