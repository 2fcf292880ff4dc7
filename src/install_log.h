// The install log: installers, Colima, tunnels, the docker configuration repair and changes of
// the app's address.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace harvoke::install_log {

class InstallLog {
 public:
  static std::filesystem::path path();
  static void append(std::string_view line);
  static std::vector<std::string> tail(uint32_t count);
  // Starts a new session: the file then holds only "--- Harvoke install session ---".
  static void clear();
};

}  // namespace harvoke::install_log
