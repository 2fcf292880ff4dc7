// Services that differ between macOS and Linux, chosen at compile time.
#pragma once

#include <filesystem>
#include <optional>

namespace harvoke::platform {

// The user's home folder: $HOME, else the password database entry.
std::optional<std::filesystem::path> home_dir();

// The user's application data folder: ~/Library/Application Support on macOS;
// $XDG_DATA_HOME (when absolute), else ~/.local/share on Linux.
std::optional<std::filesystem::path> data_dir();

}  // namespace harvoke::platform
