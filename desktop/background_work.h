// Start-up and upkeep work that runs beside the window.
#pragma once

#include "db.h"

namespace harvoke::desktop {

// What the end of the program last time cut off: a start still "starting" is stored as
// interrupted, and a tunnel still waiting for its address is ended. Never fails.
void settle_cut_off_work(db::Database& db);

// Drops the records of tunnels whose process is gone; its failures are absorbed.
void drop_stale_tunnel_records();

// Starts the long-lived AI-editor maintenance thread, never joined: it installs the MCP
// server program, then runs one maintenance pass every 600 seconds.
void start_mcp_maintenance_thread();

// Starts one maintenance pass on a thread of its own (each focus gain of the window).
void start_maintenance_pass();

}  // namespace harvoke::desktop
