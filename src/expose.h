// Public tunnels of a project's app through cloudflared quick tunnels: installing the program,
// starting a tunnel, a tunnel's state, stopping it, and bringing a project's tunnel fields in
// line with the tunnel store.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "line_channel.h"
#include "models.h"
#include "tunnels.h"

namespace harvoke::expose {

// The host suffix under which quick tunnels are published.
inline constexpr std::string_view kQuickTunnelDomain = "trycloudflare.com";

// How long a tunnel start waits for cloudflared to announce its address.
struct TunnelWaitLimits {
  std::chrono::milliseconds deadline = std::chrono::seconds(90);
  // The longest single wait for the next output line.
  std::chrono::milliseconds line_wait = std::chrono::milliseconds(500);
};

class ExposeManager {
 public:
  // Homebrew's folders first, then PATH. Throws Error "cloudflared not installed".
  static std::string cloudflared_binary();
  // The path of cloudflared, installing it with Homebrew when it is missing. Throws Error.
  static std::string install_cloudflared();
  // Shares the project's running app through a quick tunnel (or answers the live one) and makes
  // the app use the public address. The options change nothing. Throws Error.
  static models::ExposeResult expose(const models::Project& project, const models::ExposeOptions& options,
                                     const TunnelWaitLimits& limits = {});
  // Reads cloudflared's output lines (taken from its log file) until both the tunnel address and
  // a registered connection have been seen, and answers the address; an address without a
  // registration by the deadline (or the end of output) is answered too, with a note in the
  // install log. Leaves the channel's receiving side closed. Throws Error when no address came.
  static std::string wait_for_tunnel_url(line_channel::LineChannel& lines, const TunnelWaitLimits& limits = {});
  // Ends the recorded tunnel (only when its process really is cloudflared), drops the record
  // and restores the app's local address; never fails. Waits for a start of the project in
  // progress, so the tunnel it starts is ended too.
  static void stop(const models::Project& project);
  // Ends the tunnels recorded without an address whose start no longer waits for it (its program
  // ended during the wait) and drops their records; never fails. Run at start-up.
  static void end_abandoned_tunnels();
  // Active when the store has a record with an address whose cloudflared process runs; never
  // fails.
  static models::ExposeStatus status(const models::Project& project);
  // Sets `exposed` and `expose_url` from the store, re-applying or restoring the app address.
  static models::ExposeStatus reconcile_project(models::Project& project);
  // The same from the store's records read once for many projects; answers nothing.
  static void reconcile_fields(models::Project& project, const tunnels::TunnelRecords& records);

 private:
  // stop, for a caller that holds the project's tunnel lock.
  static void stop_locked(const models::Project& project);
};

// The first quick-tunnel address in a line: "https://", a run of characters other than white
// space, "|", '"' and "'", up to the last ".trycloudflare.com" within that run.
std::optional<std::string> find_tunnel_url(std::string_view line);

}  // namespace harvoke::expose
