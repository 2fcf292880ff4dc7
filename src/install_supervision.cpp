/*
 * Runs a long command while two flows meet in a shared last-line store: the output callback logs
 * each line and keeps the newest, and a once-a-second loop turns that line into a progress
 * message. The loop blocks its caller until the process exits and sets no time limit. A poisoned
 * lock costs only the message or progress update, not the supervision.
 */
#include "install_supervision.h"

#include <algorithm>

#include "install_log.h"
#include "sleeper.h"
#include "text.h"

namespace harvoke::docker_install {

namespace {

constexpr uint64_t kFreshLineSeconds = 15;
constexpr uint64_t kHeartbeatLogSeconds = 30;
constexpr std::chrono::seconds kOutputGrace{1};

std::string read_line(const LastLine& store) {
  try {
    return store->with([](const std::string& line) { return line; });
  } catch (const PoisonedLock&) {
    // An empty line makes the heartbeat fall back to the default text.
    return {};
  }
}

std::string two_digits(uint64_t value) { return (value < 10 ? "0" : "") + std::to_string(value); }

}  // namespace

void log_and_touch_message(const LastLine& store, std::string_view line) {
  const std::string trimmed = text::trim(line);
  if (trimmed.empty()) return;
  install_log::InstallLog::append(trimmed);
  // The line is already in the log here, so a poisoned store loses only the heartbeat text.
  try {
    store->with([&](std::string& newest) { newest = trimmed; });
  } catch (const PoisonedLock&) {
  }
}

std::string brew_heartbeat_message(std::string_view line, uint64_t seconds, std::string_view default_text) {
  // The seconds count from the start of supervision, not from the line's arrival, so from second
  // 15 on the default text shows even if a new line has just come in.
  const std::string_view shown = !line.empty() && seconds < kFreshLineSeconds ? line : default_text;
  return std::string(shown) + " (" + std::to_string(seconds / 60) + "m " + two_digits(seconds % 60) + "s)";
}

bool supervise(const std::function<std::optional<int>()>& exited, const LastLine& store,
               const SharedInstallProgress& progress, const Supervision& supervision) {
  const auto start = sleeper::now();
  uint64_t last_logged = 0;
  uint8_t counter = supervision.first_percent;
  while (true) {
    if (const auto code = exited()) {
      install_log::InstallLog::append("exit code: " + std::to_string(*code));
      return *code == 0;
    }
    const auto elapsed = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(sleeper::now() - start).count());
    // Capping one below the highest leaves room for the increment below: with 92 and 99 the rounds
    // report 93, 94 and so on up to 99, then stay there.
    counter = std::min<uint8_t>(counter, supervision.highest_percent - 1);
    const std::string heartbeat = brew_heartbeat_message(read_line(store), elapsed, supervision.default_text);
    // Measured from the last logged second, so a late round that logs at 31 moves the next entry
    // to 61 or later.
    if (elapsed >= kHeartbeatLogSeconds && elapsed - last_logged >= kHeartbeatLogSeconds) {
      install_log::InstallLog::append("[harvoke] " + heartbeat);
      last_logged = elapsed;
    }
    ++counter;
    if (progress) {
      try {
        progress->with([&](DockerInstallProgress& record) {
          record.message = heartbeat;
          record.phase = std::string(supervision.phase);
          // The record may already hold a higher percent than this counter, which must not pull it
          // back.
          record.progress_percent = std::max(record.progress_percent, counter);
        });
      } catch (const PoisonedLock&) {
      }
    }
    sleeper::sleep_for(std::chrono::seconds(1));
  }
}

bool run_supervised(const process::Command& command, const SharedInstallProgress& progress,
                    const Supervision& supervision) {
  // The output callback holds its own reference, so the store stays valid for as long as the
  // callback exists.
  auto store = std::make_shared<PoisonMutex<std::string>>(std::string());
  const process::Child child =
      process::spawn_pumped(command, [store](process::Stream, std::string_view line) { log_and_touch_message(store, line); });
  // Once the child has ended, its last lines are given a moment to reach the log, so the
  // exit code line follows them (a helper it left running may hold the streams open).
  return supervise(
      [&child] {
        const auto code = child.try_wait();
        if (code) child.wait_output(kOutputGrace);
        return code;
      },
      store, progress, supervision);
}

}  // namespace harvoke::docker_install
