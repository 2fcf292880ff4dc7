// Temporary folders and environment overrides for tests.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace harvoke::testing {

// A fresh folder under the system temporary folder (or under `parent`, made when missing),
// removed with everything in it.
class TempDir {
 public:
  TempDir();
  explicit TempDir(const std::filesystem::path& parent);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes `content` to `relative` (creating folders) and answers the full path.
  std::filesystem::path write(const std::filesystem::path& relative, const std::string& content) const;

 private:
  std::filesystem::path path_;
};

// Sets (or, with nullopt, unsets) an environment variable until the end of the scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// Points HOME, XDG_DATA_HOME and XDG_CONFIG_HOME into a temporary folder so nothing touches
// the real home.
class TempHome {
 public:
  TempHome();
  const std::filesystem::path& home() const { return dir_.path(); }
  std::filesystem::path data_dir() const { return dir_.path() / ".local" / "share"; }

 private:
  TempDir dir_;
  ScopedEnv home_;
  ScopedEnv xdg_;
  ScopedEnv xdg_config_;
};

std::string read_file(const std::filesystem::path& path);

// A copy of the program at `program` in `folder`, runnable by every user who may enter that
// folder: the build folder may lie where another user cannot (a home folder of mode 0700).
// Answers the copy's path.
std::filesystem::path copy_program(const std::filesystem::path& program, const std::filesystem::path& folder);

// The permission bits of the file a path names (links followed), as in 0600.
unsigned file_mode(const std::filesystem::path& path);

}  // namespace harvoke::testing
