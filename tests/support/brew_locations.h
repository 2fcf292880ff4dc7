// Points the fixed Homebrew locations somewhere else for the life of the object (none by
// default), so a Homebrew on the test machine never leaks into a test.
#pragma once

#include <filesystem>
#include <vector>

#include "docker_install.h"

namespace harvoke::testing {

class ScopedBrewLocations {
 public:
  explicit ScopedBrewLocations(std::vector<std::filesystem::path> locations = {})
      : previous_(docker_install::brew_locations()) {
    docker_install::set_brew_locations(std::move(locations));
  }
  ~ScopedBrewLocations() { docker_install::set_brew_locations(previous_); }
  ScopedBrewLocations(const ScopedBrewLocations&) = delete;
  ScopedBrewLocations& operator=(const ScopedBrewLocations&) = delete;

 private:
  std::vector<std::filesystem::path> previous_;
};

}  // namespace harvoke::testing
