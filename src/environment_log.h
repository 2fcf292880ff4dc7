// The environment log: the steps, waits and container output of an environment build.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace harvoke::environment_log {

class EnvironmentLog {
 public:
  static std::filesystem::path path();
  static void append(std::string_view line);
  static std::vector<std::string> tail(uint32_t count);
  // Starts a new build: the file then holds only "--- Building environment: {name} ---".
  static void clear(std::string_view project_name);
};

}  // namespace harvoke::environment_log
