/*
 * Every docker process is built from a brew lookup, which yields both the docker program and the
 * folder to put on PATH, and from the home folder, which yields the Colima socket and the
 * credential settings to repair. A missing tool, file or answer becomes an empty optional or a
 * fallback, so the caller decides what absence means. The replaceable fixed paths are shared state
 * behind one mutex, reached from outside through functions that copy them in or out.
 */
#include "docker_install.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include <nlohmann/json.hpp>

#include "files.h"
#include "install_log.h"
#include "platform.h"
#include "text.h"

namespace harvoke::docker_install {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds kCommandLimit{5};

// Guards both locations() and fixed_system_paths(). Being function-local, it is constructed on
// first use, whatever the order of static initialisation.
std::mutex& locations_mutex() {
  static std::mutex instance;
  return instance;
}

// Hands out a reference to the shared list, so the caller must hold locations_mutex() while using
// it.
std::vector<fs::path>& locations() {
  static std::vector<fs::path> instance{"/opt/homebrew/bin/brew", "/usr/local/bin/brew"};
  return instance;
}

SystemPaths& fixed_system_paths() {
  static SystemPaths instance;
  return instance;
}

// The error_code overload does not throw on a file system error, so a path that cannot be examined
// counts as absent.
bool path_exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

// Removes the "desktop" value of one key; answers whether it did.
bool remove_desktop_value(nlohmann::json& object, const std::string& key) {
  const auto found = object.find(key);
  if (found == object.end() || *found != "desktop") return false;
  object.erase(found);
  return true;
}

// Docker Desktop's credential helper does not exist beside Colima and makes every pull fail,
// so a "desktop" value is taken out of ~/.docker/config.json.
void repair_docker_config(const fs::path& home) {
  const fs::path file = home / ".docker" / "config.json";
  nlohmann::json config;
  try {
    config = nlohmann::json::parse(files::read_text(file));
  } catch (const std::exception&) {
    return;  // missing, unreadable or not JSON: nothing to repair
  }
  if (!config.is_object() || config.empty()) return;

  bool changed = remove_desktop_value(config, "credsStore");
  if (auto helpers = config.find("credHelpers"); helpers != config.end() && helpers->is_object()) {
    // erase returns the entry after the removed one, so the iterator advances by hand only when
    // the entry stays.
    for (auto entry = helpers->begin(); entry != helpers->end();) {
      if (*entry == "desktop") {
        entry = helpers->erase(entry);
        changed = true;
      } else {
        ++entry;
      }
    }
    if (helpers->empty()) config.erase(helpers);
  }
  // Without a removal nothing is written, so the repair can run before each docker command and
  // leave a file it has already repaired alone.
  if (!changed) return;

  // nlohmann::json keeps object keys in byte order, so the file comes out sorted.
  try {
    // The replace handler keeps dump from throwing its own exception type on invalid UTF-8, which
    // the catch below does not cover.
    files::replace(file, config.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
  } catch (const Error&) {
    return;  // docker works on without the repair; the file stays as it was
  }
  install_log::InstallLog::append("Fixed ~/.docker/config.json: removed Docker Desktop credential helper for Colima.");
}

std::string docker_binary_for(const std::optional<std::string>& brew) {
  if (brew) {
    if (auto docker = DockerInstall::brew_tool_path(*brew, "docker")) return *docker;
  }
  return "docker";
}

}  // namespace

// Returns a copy, so callers can walk the list and touch the disk without holding the lock.
std::vector<fs::path> brew_locations() {
  const std::lock_guard lock(locations_mutex());
  return locations();
}

void set_brew_locations(std::vector<fs::path> replacement) {
  const std::lock_guard lock(locations_mutex());
  locations() = std::move(replacement);
}

SystemPaths system_paths() {
  const std::lock_guard lock(locations_mutex());
  return fixed_system_paths();
}

void set_system_paths(SystemPaths paths) {
  const std::lock_guard lock(locations_mutex());
  fixed_system_paths() = std::move(paths);
}

std::optional<std::string> which(std::string_view program) {
  try {
    const auto output = process::run({"/usr/bin/which", {std::string(program)}, {}});
    if (!output.success()) return std::nullopt;
    std::string found = output.stdout_text();
    if (found.empty() || !path_exists(found)) return std::nullopt;
    return found;
  } catch (const process::StartError&) {
    return std::nullopt;
  }
}

// With brew at /opt/homebrew/bin/brew and PATH "/usr/bin:/bin" the result is
// "/opt/homebrew/bin:/usr/bin:/bin". Whole entries are compared, so "/opt/homebrew/bin2" does not
// count as a match. A bare "brew" has no folder and gives none.
std::optional<std::string> path_with_brew_folder(const std::string& brew) {
  const std::string tools = fs::path(brew).parent_path().string();
  if (tools.empty()) return std::nullopt;
  const char* inherited = std::getenv("PATH");
  const std::string current = inherited != nullptr && text::is_valid_utf8(inherited) ? inherited : "";
  const auto entries = text::split(current, ':');
  if (std::find(entries.begin(), entries.end(), tools) != entries.end()) return std::nullopt;
  return tools + ":" + current;
}

std::optional<std::string> DockerInstall::find_brew() {
  for (const auto& location : brew_locations()) {
    if (path_exists(location)) return location.string();
  }
  return which("brew");
}

// Asks brew itself on each call, so it can take as long as command_output allows. A prefix of
// /opt/homebrew and the tool "docker" give /opt/homebrew/bin/docker.
std::optional<std::string> DockerInstall::brew_tool_path(const std::string& brew, const std::string& tool) {
  const auto output = command_output(brew, {"--prefix"});
  if (!output || !output->success()) return std::nullopt;
  const fs::path candidate = fs::path(output->stdout_text()) / "bin" / tool;
  if (!path_exists(candidate)) return std::nullopt;
  return candidate.string();
}

std::string DockerInstall::docker_binary() { return docker_binary_for(find_brew()); }

process::Command DockerInstall::docker_command() {
  const auto home = platform::home_dir();
  if (home) repair_docker_config(*home);

  // Looked up once and used for both the program and PATH, so the two come from the same Homebrew.
  const auto brew = find_brew();
  process::Command command{docker_binary_for(brew), {}, {}};

  if (home) {
    const fs::path socket = *home / ".colima" / "default" / "docker.sock";
    // Set only when the socket file exists; otherwise no DOCKER_HOST is added here.
    if (path_exists(socket)) command.set_env("DOCKER_HOST", "unix://" + socket.string());
  }

  if (brew) {
    if (auto path = path_with_brew_folder(*brew)) command.set_env("PATH", *path);
  }
  return command;
}

// A program that ran but failed still yields its output, so callers must check success() as well
// as the optional.
std::optional<process::Output> DockerInstall::command_output(const std::string& program,
                                                             const std::vector<std::string>& args) {
  try {
    return process::run_limited({program, args, {}}, kCommandLimit);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<process::Output> DockerInstall::docker_output(const std::array<std::string, 3>& args,
                                                            std::chrono::milliseconds limit) {
  try {
    // The command is built inside the callable because docker_command() may itself wait on brew,
    // and that time has to count against the limit. The arguments are captured by copy, so the
    // callable does not depend on the caller's array.
    return process::run_limited(
        [args] {
          process::Command command = docker_command();
          command.args.assign(args.begin(), args.end());
          return command;
        },
        limit);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace harvoke::docker_install
