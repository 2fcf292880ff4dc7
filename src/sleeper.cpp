/*
 * Routes pauses and clock readings through two process-wide replaceable functions guarded by one
 * mutex. Readers copy the installed function under the lock and call the copy after releasing it;
 * an empty function means real time.
 */
#include "sleeper.h"

#include <mutex>
#include <utility>
#include <thread>

namespace harvoke::sleeper {

namespace {

// Function-local statics are built on first use, so this also works during another file's static
// initialisation.
std::mutex& mutex() {
  static std::mutex instance;
  return instance;
}

Sleeper& installed() {
  static Sleeper instance;
  return instance;
}

Clock& installed_clock() {
  static Clock instance;
  return instance;
}

}  // namespace

void sleep_for(std::chrono::milliseconds duration) {
  // The lock covers only the copy: a long pause blocks no other thread, and a sleeper may itself
  // call replace() without deadlock. A copy already taken can still run after replace() returns.
  Sleeper sleeper;
  {
    const std::lock_guard lock(mutex());
    sleeper = installed();
  }
  if (sleeper) {
    sleeper(duration);
  } else {
    std::this_thread::sleep_for(duration);
  }
}

Sleeper replace(Sleeper sleeper) {
  const std::lock_guard lock(mutex());
  return std::exchange(installed(), std::move(sleeper));
}

std::chrono::steady_clock::time_point now() {
  Clock clock;
  {
    const std::lock_guard lock(mutex());
    clock = installed_clock();
  }
  return clock ? clock() : std::chrono::steady_clock::now();
}

Clock replace_clock(Clock clock) {
  const std::lock_guard lock(mutex());
  return std::exchange(installed_clock(), std::move(clock));
}

}  // namespace harvoke::sleeper
