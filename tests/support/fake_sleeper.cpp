/*
 * Swaps in a sleeper that returns at once and notes each pause under a mutex.
 */
#include "support/fake_sleeper.h"

namespace harvoke::testing {

FakeSleeper::FakeSleeper()
    : previous_(sleeper::replace([this](std::chrono::milliseconds pause) {
        const std::lock_guard lock(mutex_);
        pauses_.push_back(pause);
      })) {}

FakeSleeper::~FakeSleeper() { sleeper::replace(std::move(previous_)); }

std::vector<std::chrono::milliseconds> FakeSleeper::pauses() const {
  const std::lock_guard lock(mutex_);
  return pauses_;
}

std::chrono::milliseconds FakeSleeper::total() const {
  std::chrono::milliseconds sum{0};
  // Sums a copy from pauses(); holding mutex_ here too would lock it twice.
  for (const auto pause : pauses()) sum += pause;
  return sum;
}

}  // namespace harvoke::testing
