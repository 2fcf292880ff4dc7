// Public tunnels of a project's app through cloudflared: where the program is, a tunnel's
// state, stopping it, and bringing a project's tunnel fields in line with the tunnel store.
#pragma once

#include <string>

#include "models.h"

namespace harvoke::expose {

class ExposeManager {
 public:
  // Homebrew's folders first, then PATH. Throws Error "cloudflared not installed".
  static std::string cloudflared_binary();
  // Ends the recorded tunnel (only when its process really is cloudflared), drops the record
  // and restores the app's local address; never fails.
  static void stop(const models::Project& project);
  // Active when the store has a record whose process is alive; never fails.
  static models::ExposeStatus status(const models::Project& project);
  // Sets `exposed` and `expose_url` from the store, re-applying or restoring the app address.
  static models::ExposeStatus reconcile_project(models::Project& project);
};

// Whether the process `pid` runs the cloudflared program (its command line's first word).
bool is_cloudflared_process(uint32_t pid);

}  // namespace harvoke::expose
