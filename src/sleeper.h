// Every pause between attempts goes through here, so tests can replace real time.
#pragma once

#include <chrono>
#include <functional>

namespace harvoke::sleeper {

using Sleeper = std::function<void(std::chrono::milliseconds)>;

// Pauses the calling thread (through the installed sleeper, if any).
void sleep_for(std::chrono::milliseconds duration);

// Installs `sleeper` in place of real sleeping for every thread; an empty one restores it.
// Answers the one it replaced.
Sleeper replace(Sleeper sleeper);

}  // namespace harvoke::sleeper
