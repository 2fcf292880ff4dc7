// A value behind a mutex that stays poisoned once a holder failed unexpectedly inside.
#pragma once

#include <atomic>
#include <mutex>
#include <utility>

#include "error.h"

namespace harvoke {

// What taking a poisoned lock answers.
class PoisonedLock : public Error {
 public:
  PoisonedLock() : Error("poisoned lock: another task failed inside") {}
};

// Holders work through `with`, so the lock always knows how its scope ended: a
// harvoke::Error is an ordinary failure and leaves the value usable; any other
// exception means the holder broke off half-way, so every later `with` refuses.
template <class T>
class PoisonMutex {
 public:
  explicit PoisonMutex(T value) : value_(std::move(value)) {}
  PoisonMutex(const PoisonMutex&) = delete;
  PoisonMutex& operator=(const PoisonMutex&) = delete;

  // Runs body(T&) under the lock; throws PoisonedLock without running it when poisoned.
  template <class Body>
  decltype(auto) with(Body&& body) {
    std::lock_guard lock(mutex_);
    if (poisoned_) throw PoisonedLock();
    try {
      return std::forward<Body>(body)(value_);
    } catch (const Error&) {
      throw;
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  bool poisoned() const { return poisoned_; }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_ = false;
  T value_;
};

}  // namespace harvoke
