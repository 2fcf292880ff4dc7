// Replaces real sleeping for the life of the object and records every pause asked for.
#pragma once

#include <chrono>
#include <mutex>
#include <vector>

#include "sleeper.h"

namespace harvoke::testing {

class FakeSleeper {
 public:
  FakeSleeper();
  ~FakeSleeper();
  FakeSleeper(const FakeSleeper&) = delete;
  FakeSleeper& operator=(const FakeSleeper&) = delete;

  // Every pause so far, in order.
  std::vector<std::chrono::milliseconds> pauses() const;
  std::chrono::milliseconds total() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::chrono::milliseconds> pauses_;
  sleeper::Sleeper previous_;
};

}  // namespace harvoke::testing
