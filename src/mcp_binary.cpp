// Installing the MCP server program: the copy in the home folder that editors start.
#include <sys/stat.h>

#include <cstdlib>
#include <system_error>

#include "error.h"
#include "files.h"
#include "mcp_connect.h"
#include "platform.h"
#include "text.h"
#include "uuid.h"

namespace harvoke::mcp_connect {

namespace {

namespace fs = std::filesystem;

std::optional<fs::file_time_type> modified_at(const fs::path& path) {
  std::error_code error;
  const auto time = fs::last_write_time(path, error);
  if (error) return std::nullopt;
  return time;
}

// Only a strictly newer source replaces an installed copy.
bool needs_copy(const fs::path& source, const fs::path& installed) {
  if (!files::exists(installed)) return true;
  const auto source_time = modified_at(source);
  if (!source_time) return false;
  const auto installed_time = modified_at(installed);
  return !installed_time || *installed_time < *source_time;
}

// Whether editors can start the installed copy: an executable regular file of its own, not a
// link. A copy that lost its execute bit would fail at every editor start.
bool runnable(const fs::path& installed) {
  struct stat info {};
  return ::lstat(installed.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR) != 0;
}

// Copies to a new file beside the target and renames it over the target: an editor running
// the old copy keeps its file, and no reader ever sees half a program.
void copy_over(const fs::path& source, const fs::path& installed) {
  fs::path temporary = installed;
  temporary += "." + uuid::new_v4() + ".tmp";
  const std::string copy_failed = "Failed to copy " + source.string() + " to " + installed.string();
  std::error_code error;
  auto fail = [&](const std::string& context) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    Error cause(error.message());
    throw context.empty() ? cause : cause.context(context);
  };
  fs::copy_file(source, temporary, error);
  if (error) fail(copy_failed);
  fs::permissions(temporary, fs::perms(0755), error);
  if (error) fail({});
  fs::rename(temporary, installed, error);
  if (error) fail(copy_failed);
}

}  // namespace

void McpConnectManager::build_mcp_binary_if_needed() {}

std::optional<fs::path> McpConnectManager::installed_mcp_binary_path() {
  const auto home = platform::home_dir();
  if (!home) return std::nullopt;
  return *home / ".harvoke" / "bin" / "harvoke-mcp";
}

fs::path McpConnectManager::find_mcp_binary_source() {
  if (const char* named = std::getenv("HARVOKE_MCP_BINARY"); named != nullptr && text::is_valid_utf8(named)) {
    const fs::path source(named);
    if (files::exists(source)) return source;
  }
  if (const auto program = platform::running_program()) {
    const fs::path beside = program->parent_path() / "harvoke-mcp";
    if (files::exists(beside)) return beside;
  }
  throw Error(
      "Could not find harvoke-mcp binary. Build it with `cmake --build build --target harvoke-mcp` "
      "or set HARVOKE_MCP_BINARY to the built program.");
}

fs::path McpConnectManager::install_mcp_binary() {
  const auto installed = installed_mcp_binary_path();
  if (!installed) throw Error("Could not resolve home directory");
  files::create_folders(installed->parent_path());
  const fs::path source = find_mcp_binary_source();
  if (needs_copy(source, *installed) || !runnable(*installed)) {
    copy_over(source, *installed);
    sign_mcp_binary(*installed);
  } else if (!codesign_valid(*installed)) {
    sign_mcp_binary(*installed);
  }
  return *installed;
}

bool McpConnectManager::codesign_valid(const fs::path& path) { return platform::signature_valid(path); }

void McpConnectManager::sign_mcp_binary(const fs::path& path) {
  if (!text::is_valid_utf8(path.string())) throw Error("Invalid MCP binary path: " + text::lossy_utf8(path.string()));
  platform::sign_ad_hoc(path);
}

}  // namespace harvoke::mcp_connect
