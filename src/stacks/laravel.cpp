/*
 * Assembles the docker run command that creates a Laravel project's app container, then runs shell
 * commands inside that container. start_app replaces the container by name, taking its addresses
 * from container_app_urls and its service settings from append_runtime_env. These settings are
 * fixed when the container is created, so a changed one reaches the application only through
 * another start_app. The functions that run something in the container return quietly when it does
 * not exist, so they have an effect only after a start.
 */
#include "stacks/laravel.h"

#include <charconv>
#include <filesystem>

#include "dev_settings.h"
#include "docker.h"
#include "docker_install.h"
#include "env_file.h"
#include "hosts.h"
#include "profiling_overlay.h"
#include "project_services.h"
#include "queue_manager.h"
#include "stored_setting.h"
#include "text.h"
#include "tunnels.h"

namespace harvoke::stacks::laravel {

namespace {

using docker::DockerManager;

constexpr uint16_t kAppPort = DockerManager::kLaravelAppPort;
// Mount target of the project, parent of the overlay's path and working folder of the setup
// commands. laravel_files.cpp keeps its own copy of this path, so both must change together.
const char* const kProjectFolder = "/var/www/html";
const char* const kNodeSetupUrlKey = "node_setup_url";
const char* const kDefaultNodeSetupUrl = "https://deb.nodesource.com";

// The error_code overload keeps a missing or unreadable path from throwing: it simply counts as no
// file.
bool is_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

// The text before the first "." as an unsigned 16-bit number: up to 21 gives 20, 22 and 23
// give 22, 24 and later 24; anything unreadable 22.
unsigned node_major(std::string_view version) {
  // "20.11.1" gives "20"; without a dot, find answers npos and the whole text is taken.
  std::string_view head = version.substr(0, version.find('.'));
  // from_chars accepts no leading plus sign, so "+22" is readable only with it removed.
  if (head.starts_with('+')) head.remove_prefix(1);
  uint16_t major = 0;
  const auto [end, error] = std::from_chars(head.data(), head.data() + head.size(), major);
  // The end check rejects trailing text such as "20x", and the error check rejects "v20" as well
  // as "70000", which overflows 16 bits.
  if (head.empty() || error != std::errc() || end != head.data() + head.size()) return 22;
  if (major <= 21) return 20;
  if (major <= 23) return 22;
  return 24;
}

// Where the Node distribution's setup scripts come from: a setting, the official host by default.
std::string node_setup_url() { return stored_setting::read_or(kNodeSetupUrlKey, kDefaultNodeSetupUrl); }

}  // namespace

std::string app_container_name(const models::Project& project) { return DockerManager::prefix(project) + "-app"; }

std::string start_app(const models::Project& project) {
  const std::string app = app_container_name(project);
  std::optional<uint16_t> kept_port;
  if (DockerManager::container_running(app)) {
    try {
      // The app runs, as just seen: only its port is asked for.
      kept_port = DockerManager::container_host_port(app, kAppPort);
    } catch (const Error&) {
      // No readable port: docker picks a new one.
    }
  }
  // The port has to be read before this point, and the container name must be free again before
  // docker run claims it below.
  DockerManager::stop_container(app);
  // Done before the container starts, so its web user finds the folders writable from its first
  // request.
  share_writable_paths(project);
  // The port is chosen here, not by the engine: the localhost address the app is given names it.
  const auto host_port = kept_port ? kept_port : DockerManager::free_loopback_port();
  if (!host_port) throw Error("Failed to start app: no port of 127.0.0.1 is free");
  const auto [app_url, asset_url] = container_app_urls(project, *host_port);

  process::Command command = docker_install::DockerInstall::docker_command();
  const std::string published = DockerManager::loopback_publish(host_port, kAppPort);
  // Everything from here up to the image name is an option of docker run. The project is a bind
  // mount, so edits on the host show in the container at once.
  command.args.insert(command.args.end(),
                      {"run", "-d", "--restart", "unless-stopped", "--name", app, "--network",
                       DockerManager::network_name(project), "--label",
                       "harvoke=true", "-v", project.path + ":" + kProjectFolder, "-e", "SSL_MODE=off", "-e",
                       "NGINX_SERVER_NAME=" + project.domain, "-e", "APP_URL=" + app_url, "-e", "ASSET_URL=" + asset_url,
                       "-p", published});
  append_runtime_env(command, project);
  const auto overlay = profiling_overlay::overlay_file_path(project);
  if (profiling_overlay::overlay_is_ready(project)) {
    // Mounted over the project's own bootstrap/app.php: the container sees the overlay there,
    // read-only, while the project's file stays untouched.
    command.args.insert(command.args.end(), {"-v", overlay.string() + ":" + kProjectFolder + "/bootstrap/app.php:ro"});
  }
  // The image must come after every option, because docker hands whatever follows it to the
  // container as its command.
  command.args.push_back("serversideup/php:" + project.php_version + "-fpm-nginx");

  process::Output output;
  try {
    output = process::run(command);
  } catch (const process::StartError& error) {
    throw error.context("Failed to start app container");
  }
  if (!output.success()) throw Error("Failed to start app: " + output.stderr_text());

  // The port is read back from docker, so an error here can end the call although the container
  // was created.
  return app + ":" + std::to_string(DockerManager::app_host_port(project));
}

std::pair<std::string, std::string> container_app_urls(const models::Project& project, uint16_t app_port) {
  const auto tunnel = tunnels::TunnelStore::record(project.id);
  // A stored tunnel counts only while its process runs; a record left by an ended one falls back
  // to the project's own address.
  const bool shared = tunnel && tunnels::TunnelStore::is_tunnel_running(tunnel->pid);
  // APP_URL of .env is not asked: Laravel's own default names no port, and a project without a
  // database server keeps its .env as the user wrote it.
  std::string app_url = shared ? tunnel->url : hosts::HostsManager::project_url(project, app_port);
  std::string asset_url = env_file::project_value(project.path, "ASSET_URL").value_or(app_url);
  return {std::move(app_url), std::move(asset_url)};
}

// Laravel does not overwrite variables that already exist in the environment, so what is added
// here wins over the same keys in .env. Must be called before the image name is appended to the
// command.
void append_runtime_env(process::Command& command, const models::Project& project) {
  const auto add = [&](std::string setting) { command.args.insert(command.args.end(), {"-e", std::move(setting)}); };
  const std::string prefix = DockerManager::prefix(project);
  if (project_services::uses_database_server(project)) {
    const bool postgres = project.database == models::DatabaseType::Postgresql;
    const auto settings = dev_settings::read();
    add(postgres ? "DB_CONNECTION=pgsql" : "DB_CONNECTION=mysql");
    add("DB_HOST=" + prefix + "-db");
    add(postgres ? "DB_PORT=5432" : "DB_PORT=3306");
    add("DB_DATABASE=" + docker::db_name(project));
    add("DB_USERNAME=" + settings.db_user);
    // Without "=value", docker copies the variable from its own environment, which keeps the
    // password out of the argument list. The name must match the one given to set_env.
    add("DB_PASSWORD");
    command.set_env("DB_PASSWORD", settings.db_password);
  }
  if (project_services::uses_redis(project)) {
    add("REDIS_HOST=" + prefix + "-redis");
    add("REDIS_PORT=6379");
  }
  if (project_services::uses_rabbitmq(project)) {
    // Read again because a project can use RabbitMQ without a database server; both services share
    // the same user and password.
    const auto settings = dev_settings::read();
    for (auto& [key, value] : project_services::rabbitmq_settings(project, settings.db_user, settings.db_password)) {
      if (key != project_services::kRabbitmqPasswordKey) {
        add(key + "=" + value);
        continue;
      }
      // As DB_PASSWORD: the name only, the value in docker's own environment.
      add(key);
      command.set_env(key, value);
    }
  }
  if (project.queue != models::QueueType::None) {
    add("QUEUE_CONNECTION=" + queue_manager::queue_connection(project));
    // Only an absent key moves on to the next choice: with no REDIS_QUEUE and QUEUE_NAME=mail the
    // result is "mail", with neither it is "default".
    auto queue = env_file::project_value(project.path, "REDIS_QUEUE");
    if (!queue) queue = env_file::project_value(project.path, "QUEUE_NAME");
    add("REDIS_QUEUE=" + queue.value_or("default"));
  }
}

void run_setup_command(const models::Project& project, const std::string& command) {
  const std::string app = app_container_name(project);
  if (!DockerManager::container_exists(app)) return;
  const char* folder = project.stack == models::ProjectStack::Javascript ? "/app" : kProjectFolder;
  // The command is inserted unquoted, so shell syntax in it works and callers must quote any
  // values they put into it.
  const auto output = DockerManager::exec(app, {"sh", "-c", std::string("cd ") + folder + " && " + command});
  if (output.success()) return;

  const std::string out = command_output(output);
  const std::string low = text::to_lower(out);
  // Reached only after a non-zero exit. Both the command and its output must match, so the same
  // words printed by another command still count as a failure.
  if (text::contains(command, "migrate") && text::contains(low, "nothing to migrate")) return;
  if (text::contains(command, "key:generate") &&
      (text::contains(low, "application key set") || text::contains(low, "key set successfully"))) {
    return;
  }
  throw Error(command + " failed: " + out);
}

std::string command_output(const process::Output& output) {
  const std::string out = output.stdout_text();
  const std::string err = output.stderr_text();
  if (!out.empty() && !err.empty()) return out + "\n" + err;
  return out.empty() ? err : out;
}

std::optional<std::string> env_driver_value(const std::string& project_path, std::string_view key,
                                            std::string_view fallback_key) {
  auto value = env_file::project_value(project_path, key);
  // The fallback is read only when the key is absent, not when its value differs from what a
  // caller expects.
  if (!value) value = env_file::project_value(project_path, fallback_key);
  if (!value) return std::nullopt;
  return text::to_lower(*value);
}

void ensure_php_extensions(const std::string& app_container) {
  if (!DockerManager::container_exists(app_container)) return;
  // A failing installer never fails the setup: only a docker that cannot be run does.
  DockerManager::exec_as_root(app_container, {"sh", "-c", "install-php-extensions ftp sockets"});
}

void ensure_node_runtime(const models::Project& project, const std::string& app_container) {
  // A JavaScript project's container already runs a Node image.
  if (project.stack == models::ProjectStack::Javascript) return;
  // Checked on the host, which needs no docker call because the container mounts this same folder.
  if (!is_file(std::filesystem::path(project.path) / "package.json")) return;
  if (!DockerManager::container_exists(app_container)) return;

  // The setup script is saved before it runs, so a failed download fails the step instead of
  // leaving apt-get to install whatever Node the distribution carries.
  const std::string script_url = node_setup_url() + "/setup_" + std::to_string(node_major(project.node_version)) + ".x";
  // An existing node ends the script with success whatever its version, so repeated setups change
  // nothing. set -e stops at the first failing command, and curl refuses anything but https, also
  // for a configured address. That address is a setting, hence the shell quoting.
  const std::string script = text::format(
      "set -e; if command -v node >/dev/null 2>&1; then exit 0; fi; export DEBIAN_FRONTEND=noninteractive; "
      "setup=$(mktemp); curl -fsSL --proto '=https' {} -o \"$setup\"; bash \"$setup\"; rm -f \"$setup\"; "
      "apt-get install -y nodejs",
      {text::shell_quote(script_url)});
  const auto output = DockerManager::exec_as_root(app_container, {"sh", "-c", script});
  if (!output.success()) throw Error("Node install failed: " + command_output(output));
}

}  // namespace harvoke::stacks::laravel
