#include "platform.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace harvoke::platform {

namespace {

std::optional<std::filesystem::path> absolute_env_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
  if (auto home = absolute_env_path("HOME")) return home;
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return std::filesystem::path(entry->pw_dir);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> data_dir() {
#ifdef __APPLE__
  if (auto home = home_dir()) return *home / "Library" / "Application Support";
  return std::nullopt;
#else
  if (auto xdg = absolute_env_path("XDG_DATA_HOME")) return xdg;
  if (auto home = home_dir()) return *home / ".local" / "share";
  return std::nullopt;
#endif
}

}  // namespace harvoke::platform
