/*
 * Replaces the program's sleeper and clock with a pair joined by one process-wide total: a pause
 * only adds its milliseconds, and the clock returns real steady time plus that sum.
 */
#include "support/fuzz_world.h"

#include <atomic>
#include <chrono>
#include <iostream>

#include "sleeper.h"

namespace harvoke::fuzz {

namespace {

std::atomic<int64_t>& skipped_ms() {
  static std::atomic<int64_t> total{0};
  return total;
}

}  // namespace

FuzzWorld::FuzzWorld(std::initializer_list<std::string> fake_programs) : fakes_(fake_programs) {
  sleeper::replace([](std::chrono::milliseconds pause) { skipped_ms() += pause.count(); });
  sleeper::replace_clock(
      [] { return std::chrono::steady_clock::now() + std::chrono::milliseconds(skipped_ms().load()); });
}

FuzzWorld::~FuzzWorld() {
  sleeper::replace({});
  sleeper::replace_clock({});
}

void fail(std::string_view what) {
  std::cerr << "broken promise: " << what << '\n';
  // An abort, unlike an exception, cannot be swallowed by a catch block.
  std::abort();
}

}  // namespace harvoke::fuzz
