// Long installer processes (brew install, colima start) under supervision: their output lines
// stream into the install log, the newest one is kept, and once a second a heartbeat (that
// line or a default text, with the elapsed time) becomes the progress message.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "docker_install_progress.h"
#include "poison_mutex.h"
#include "process.h"

namespace harvoke::docker_install {

// The newest non-empty output line of one supervised process, trimmed.
using LastLine = std::shared_ptr<PoisonMutex<std::string>>;

// Appends the trimmed line to the install log and keeps it as the newest; blank lines are
// dropped.
void log_and_touch_message(const LastLine& store, std::string_view line);

// The line while it is fresh (under 15 seconds in), else the default text; then the elapsed
// time, e.g. "Starting … (1m 05s)".
std::string brew_heartbeat_message(std::string_view line, uint64_t seconds, std::string_view default_text);

// How one kind of supervised process reports.
struct Supervision {
  std::string_view phase;
  uint8_t first_percent;    // the counter's start; each second adds one
  uint8_t highest_percent;  // the counter never passes it
  std::string_view default_text;
};

inline constexpr Supervision kColimaStartSupervision{
    "starting", 92, 99, "Starting Colima VM — first run downloads a Linux VM, can take several minutes"};
inline constexpr Supervision kBrewInstallSupervision{
    "docker", 20, 92, "Installing Colima and Docker CLI — can take a few minutes"};

// Once a second until `exited` answers the child's exit code: builds the heartbeat, logs it
// as "[harvoke] …" every 30 seconds from the 30th on, and writes it with the percent (which
// never goes down) to `progress` when there is one. Logs "exit code: N" at the end and
// answers whether the child succeeded. The child is never stopped.
bool supervise(const std::function<std::optional<int>()>& exited, const LastLine& store,
               const SharedInstallProgress& progress, const Supervision& supervision);

// Starts `command` with its output streamed as above and supervises it to its end.
// Throws process::StartError, or Error when no output thread can be started.
bool run_supervised(const process::Command& command, const SharedInstallProgress& progress,
                    const Supervision& supervision);

}  // namespace harvoke::docker_install
