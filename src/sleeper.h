// Every pause between attempts, and every reading of elapsed time, goes through here, so tests
// can replace real time.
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

using Clock = std::function<std::chrono::steady_clock::time_point()>;

// The current instant (through the installed clock, if any).
std::chrono::steady_clock::time_point now();

// Installs `clock` in place of the steady clock for every thread; an empty one restores it.
// Answers the one it replaced.
Clock replace_clock(Clock clock);

}  // namespace harvoke::sleeper
