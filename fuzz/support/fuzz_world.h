// What every fuzz target shares: a private home, a PATH of fake programs and no real waiting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include "support/fake_tools.h"
#include "support/temp_dir.h"

namespace harvoke::fuzz {

// HOME and the data folder point into a temporary folder, PATH holds only the fake programs,
// and pauses pass at once on a clock that jumps ahead by each pause.
class FuzzWorld {
 public:
  explicit FuzzWorld(std::initializer_list<std::string> fake_programs = {});
  ~FuzzWorld();
  FuzzWorld(const FuzzWorld&) = delete;
  FuzzWorld& operator=(const FuzzWorld&) = delete;

  // A folder of this world for the target's files.
  const std::filesystem::path& folder() const { return folder_.path(); }
  testing::FakeTools& fakes() { return fakes_; }

 private:
  testing::TempHome home_;
  testing::TempDir folder_;
  testing::FakeTools fakes_;
};

inline std::string_view as_text(const uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A broken promise of the code under test: stops the run so the fuzzer keeps the input.
[[noreturn]] void fail(std::string_view what);

// Checks `condition`, failing with `what` when it does not hold.
inline void check(bool condition, std::string_view what) {
  if (!condition) fail(what);
}

}  // namespace harvoke::fuzz
