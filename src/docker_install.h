// Locating Homebrew and the tools it installed, and preparing every docker process (the
// Colima socket, Homebrew's PATH and the repair of a Docker Desktop credential setting).
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "process.h"

namespace harvoke::docker_install {

// The fixed places where brew is looked for before PATH, in order (Apple silicon, then Intel).
// Tests point them into a temporary folder.
std::vector<std::filesystem::path> brew_locations();
void set_brew_locations(std::vector<std::filesystem::path> locations);

// "/usr/bin/which PROGRAM" (no time limit): its trimmed answer when it succeeded and names an
// existing path.
std::optional<std::string> which(std::string_view program);

class DockerInstall {
 public:
  static std::optional<std::string> find_brew();
  // PREFIX/bin/TOOL, with the prefix from `brew --prefix`, when that file exists.
  static std::optional<std::string> brew_tool_path(const std::string& brew, const std::string& tool);
  // Homebrew's docker when there is one, else "docker" from PATH.
  static std::string docker_binary();
  // The docker program with DOCKER_HOST (Colima's socket) and PATH (Homebrew's tools) set
  // where needed; the caller appends the arguments.
  static process::Command docker_command();
  // Runs the program, waiting at most 5 seconds; none when it did not start or end in time.
  static std::optional<process::Output> command_output(const std::string& program, const std::vector<std::string>& args);
  // Prepares and runs docker with the three arguments, waiting at most `limit` for both.
  static std::optional<process::Output> docker_output(const std::array<std::string, 3>& args,
                                                      std::chrono::milliseconds limit);
};

}  // namespace harvoke::docker_install
