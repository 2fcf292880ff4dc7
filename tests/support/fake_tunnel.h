// Stand-ins for cloudflared processes. A tunnel counts as live only while its recorded process
// runs a program called cloudflared, so these run under that name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "process.h"
#include "support/temp_dir.h"

namespace harvoke::testing {

// A process that passes for a running tunnel: /bin/sleep started as ".../cloudflared". Killed
// at the end of its scope.
class LiveTunnelProcess {
 public:
  LiveTunnelProcess();
  ~LiveTunnelProcess();
  LiveTunnelProcess(const LiveTunnelProcess&) = delete;
  LiveTunnelProcess& operator=(const LiveTunnelProcess&) = delete;

  uint32_t pid() const { return static_cast<uint32_t>(child_->pid()); }

 private:
  TempDir dir_;
  std::optional<process::Child> child_;
};

// The text of a cloudflared stand-in script: it runs `notes` (sh commands that may record
// "$@" and $$), then `body` under bash with the script's own path as its program name, so the
// running process passes for cloudflared from its first line of output on. `body` keeps that
// name across an exec with `exec -a "$0" PROGRAM ...`, though not during it (see kLiveOn).
std::string cloudflared_script(const std::string& notes, const std::string& body);

// The end of a stand-in's body that keeps it running under its name. It never execs: for a
// moment during an exec the kernel shows no command line, and the tunnel would read as gone.
inline constexpr const char* kLiveOn = "while :; do /bin/sleep 1; done";

}  // namespace harvoke::testing
