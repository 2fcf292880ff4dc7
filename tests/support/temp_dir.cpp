/*
 * Gives tests folders and environment values that last for one scope and are undone by
 * destructors. TempHome joins the two: its folder is made first and removed last, after the
 * variables have their old values back. The environment belongs to the whole process, so other
 * threads see an override too.
 */
#include "support/temp_dir.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace harvoke::testing {

TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path()) {}

TempDir::TempDir(const std::filesystem::path& parent) {
  std::filesystem::create_directories(parent);
  std::string pattern = (parent / "harvoke-test-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so afterwards the pattern is the folder's real
  // path.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // A test may have taken its own rights to the folder away, and without them the entries could
  // not be removed. Errors are ignored because a destructor should not throw.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                               ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::write(const std::filesystem::path& relative, const std::string& content) const {
  const auto full = path_ / relative;
  std::filesystem::create_directories(full.parent_path());
  std::ofstream out(full, std::ios::binary);
  out << content;
  return full;
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
  // The text is copied, since setenv may make getenv's pointer invalid. An unset variable leaves
  // previous_ empty and is unset again later, unlike one set to "".
  if (const char* old = std::getenv(name_.c_str())) previous_ = old;
  if (value) {
    setenv(name_.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (previous_) {
    setenv(name_.c_str(), previous_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

TempHome::TempHome()
    : home_("HOME", dir_.path().string()),
      xdg_("XDG_DATA_HOME", std::nullopt),
      xdg_config_("XDG_CONFIG_HOME", std::nullopt) {}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::filesystem::path copy_program(const std::filesystem::path& program, const std::filesystem::path& folder) {
  const auto copy = folder / program.filename();
  std::filesystem::copy_file(program, copy, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(copy, std::filesystem::perms(0755));
  return copy;
}

unsigned file_mode(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) throw std::runtime_error("cannot stat " + path.string());
  // Drops the file type bits: 0100600 becomes 0600.
  return status.st_mode & 07777;
}

}  // namespace harvoke::testing
