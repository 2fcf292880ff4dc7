#include <filesystem>

#include "docker.h"
#include "env_file.h"
#include "files.h"
#include "platform.h"
#include "stacks/laravel.h"

namespace harvoke::stacks::laravel {

namespace {

namespace fs = std::filesystem;
using docker::DockerManager;

const char* const kProjectFolder = "/var/www/html";

// Where Laravel and Composer write, below the project folder.
const char* const kWrittenFiles[] = {".env", "composer.lock"};
const char* const kWrittenFolders[] = {"storage", "bootstrap/cache", "database", "vendor"};

// `entry` of the project folder (empty for the folder itself) shared with the app's user for
// writing, when containers write as their own users here.
void share(const models::Project& project, const fs::path& entry, platform::ShareDepth depth) {
  if (const auto owner = platform::owner_of_container_writes(project.path)) {
    platform::share_for_writing(project.path, entry, kWebUserId, *owner, depth);
  }
}

// Where `path` lies below `folder`, "." and ".." resolved by name; none when it is not below it.
std::optional<fs::path> below(const fs::path& folder, const fs::path& path) {
  const fs::path relative = path.lexically_normal().lexically_relative(folder.lexically_normal());
  if (relative.empty() || relative == "." || *relative.begin() == "..") return std::nullopt;
  return relative;
}

}  // namespace

void share_writable_paths(const models::Project& project) {
  // The folder itself, without defaults: Composer makes vendor/ and composer.lock there.
  share(project, {}, platform::ShareDepth::Entry);
  for (const char* file : kWrittenFiles) share(project, file, platform::ShareDepth::Entry);
  for (const char* folder : kWrittenFolders) share(project, folder, platform::ShareDepth::Tree);
}

void share_env_file(const models::Project& project) {
  share(project, ".env", platform::ShareDepth::Entry);
}

void hand_back_files(const models::Project& project) {
  const auto owner = platform::owner_of_container_writes(project.path);
  if (!owner) return;
  const std::string app = app_container_name(project);
  try {
    if (!DockerManager::container_running(app)) return;
    // Files of the app's user or of root (workers of older releases ran as root). find never
    // follows a link and chown -h changes the link itself; a file with a second hard link may
    // be another file of the host (linked in where the system allows that), so it is left.
    const std::string made = "find . -xdev \\( -user " + std::to_string(kWebUserId) +
                             " -o -user 0 \\) \\( -type d -o -links 1 \\) ";
    const std::string to = std::to_string(owner->uid) + ":" + std::to_string(owner->gid);
    DockerManager::exec_as_root(app, {"sh", "-c", std::string("cd ") + kProjectFolder + " && " + made +
                                                      "! -type l -exec chmod u+rwX {} + ; " + made +
                                                      "-exec chown -h " + to + " {} +"});
  } catch (const Error&) {
    // A stop goes on without it: the files stay as they are.
  }
}

std::optional<fs::path> sqlite_database_file(const models::Project& project) {
  const fs::path root(project.path);
  const std::string configured = env_file::project_value(project.path, "DB_DATABASE").value_or("");
  if (configured.empty()) return root / "database" / "database.sqlite";
  if (configured == ":memory:") return std::nullopt;
  // A relative path starts at the project folder, where artisan runs; the container sees the
  // project at its own folder, and any other absolute path is not the project's.
  const fs::path path(configured);
  const auto relative = path.is_relative() ? below(root, root / path) : below(kProjectFolder, path);
  if (!relative) return std::nullopt;
  return root / *relative;
}

void ensure_sqlite_file(const models::Project& project) {
  const auto file = sqlite_database_file(project);
  const auto relative = file ? below(project.path, *file) : std::nullopt;
  if (!relative) return;
  fs::path entry;
  try {
    // It or its folders may be links a container made: none is followed out of the project.
    entry = files::create_in(project.path, *relative);
  } catch (const Error& error) {
    throw Error("Could not create the SQLite database " + file->string() + ": " + error.message());
  }
  // SQLite writes the file and makes its journal beside it.
  share(project, entry.parent_path(), platform::ShareDepth::Entry);
  share(project, entry, platform::ShareDepth::Entry);
}

bool app_key_missing(const models::Project& project) {
  return env_file::project_value(project.path, "APP_KEY").value_or("").empty();
}

}  // namespace harvoke::stacks::laravel
