#include "environment.h"

#include <charconv>
#include <filesystem>
#include <functional>
#include <optional>

#include "app_url.h"
#include "db.h"
#include "container_shell.h"
#include "database_clients.h"
#include "dev_settings.h"
#include "docker.h"
#include "environment_log.h"
#include "error.h"
#include "hosts.h"
#include "install_log.h"
#include "profiling.h"
#include "project_services.h"
#include "process.h"
#include "proxy.h"
#include "stacks/javascript.h"
#include "stacks/laravel.h"
#include "text.h"

namespace harvoke::environment {

namespace {

using docker::DockerManager;
using models::EnvironmentHealth;
using models::EnvironmentStatus;
using models::Project;
using models::ProjectStatus;
using project_services::uses_database_server;
using project_services::uses_rabbitmq;
using project_services::uses_redis;

constexpr const char* kLaravelFolder = "/var/www/html";
constexpr const char* kJavascriptFolder = "/app";

bool is_laravel(const Project& project) { return project.stack == models::ProjectStack::Laravel; }

const char* work_folder(const Project& project) { return is_laravel(project) ? kLaravelFolder : kJavascriptFolder; }

std::string app_container(const Project& project) { return DockerManager::prefix(project) + "-app"; }

// The text after the last ":" (the whole text without one) as a port: optional "+", digits only.
std::optional<uint16_t> port_after_last_colon(std::string_view text) {
  if (const auto colon = text.rfind(':'); colon != std::string_view::npos) text.remove_prefix(colon + 1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint16_t port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return port;
}

std::vector<models::ContainerInfo> containers_or_none(const Project& project) {
  try {
    return DockerManager::list_project_containers(project);
  } catch (const std::exception&) {
    return {};
  }
}

EnvironmentStatus failed_status(const Project& project, std::string message, std::vector<models::WorkflowStep> steps) {
  return {project.id,
          ProjectStatus::Error,
          EnvironmentHealth::Healthy,
          std::nullopt,
          containers_or_none(project),
          std::move(message),
          std::move(steps)};
}

// Runs one build step with its log lines; answers the "Failed at" status when it failed.
std::optional<EnvironmentStatus> run_step(const Project& project, std::vector<models::WorkflowStep>& steps,
                                          const std::string& name, const std::function<void()>& action) {
  environment_log::EnvironmentLog::append("→ " + name + "…");
  try {
    action();
  } catch (const process::Cancelled&) {
    throw;  // the step did not fail: the start is being cut off
  } catch (const std::exception& failure) {
    const std::string error = top_level_message(failure);
    environment_log::EnvironmentLog::append("✕ " + name + ": " + error);
    steps.push_back({name, "error", error});
    return failed_status(project, "Failed at " + name + ": " + error, std::move(steps));
  }
  environment_log::EnvironmentLog::append("✓ " + name);
  steps.push_back({name, "done", std::nullopt});
  return std::nullopt;
}

// The stack's own steps, or the "Failed at" text that ended them.
stacks::laravel::SetupOutcome run_stack_setup(const Project& project, uint16_t app_port, bool allow_hosts_edit) {
  if (is_laravel(project)) return stacks::laravel::setup(project, app_port, allow_hosts_edit);
  return stacks::javascript::setup(project, allow_hosts_edit);
}

const models::ContainerInfo* listed(const std::vector<models::ContainerInfo>& containers, const std::string& name) {
  for (const auto& container : containers) {
    if (container.name == name) return &container;
  }
  return nullptr;
}

// Whether the listing, read a moment ago, shows the container running. Its status text is the
// engine's: "Up …" (also when paused) while it runs; "Restarting …" while the engine waits to
// start it again after its process ended, which is no running container even though the
// engine's own running flag holds then. So a status answers every running check from its one
// listing instead of asking again.
bool listed_running(const std::vector<models::ContainerInfo>& containers, const std::string& name) {
  const auto* container = listed(containers, name);
  return container != nullptr && container->status.starts_with("Up");
}

// Whether the listing's "Up …" says the container came up less than a minute ago: the engine
// writes "Up Less than a second", "Up 1 second", "Up 42 seconds", then "Up About a minute".
bool up_under_a_minute(std::string_view status) {
  status = status.substr(0, status.find(" ("));  // "(healthy)", "(Paused)"
  return status.ends_with(" second") || status.ends_with(" seconds");
}

// Whether the engine keeps restarting the running container: it waits to restart it now, or it
// has restarted it and the new run is not a minute old. A process that ends at once is up only
// for moments between restarts, which a read must not take for a running app.
bool keeps_restarting(const models::ContainerInfo& container) {
  if (container.status.starts_with("Restarting")) return true;
  return up_under_a_minute(container.status) && DockerManager::container_restarts(container.name).count > 0;
}

// "The app keeps restarting." with the last line it wrote, which mostly says why.
std::string keeps_restarting_message(const std::string& container) {
  std::string message = "The app keeps restarting.";
  const auto lines = text::split_lines(DockerManager::container_logs_tail(container));
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (const std::string last = text::trim(*line); !last.empty()) return message + " Its last log line: " + last;
  }
  return message;
}

// "App is running, but {} is stopped. ..." labels: service containers that should run but do not.
std::vector<std::string> stopped_service_labels(const Project& project,
                                                const std::vector<models::ContainerInfo>& containers) {
  const std::string prefix = DockerManager::prefix(project);
  std::vector<std::string> expected;
  if (uses_database_server(project)) expected.push_back("db");
  if (uses_redis(project)) expected.push_back("redis");
  if (uses_rabbitmq(project)) expected.push_back("rabbitmq");
  std::vector<std::string> labels;
  for (const auto& role : expected) {
    if (!listed_running(containers, prefix + "-" + role)) labels.push_back(text::replace_all(role, "-", " "));
  }
  return labels;
}

// The live state from the project's containers as listed a moment ago; `app_host_port` answers
// the port the engine published for the app, asked only when the app runs and the address is
// not the domain.
EnvironmentStatus status_of(const Project& project, std::vector<models::ContainerInfo> containers,
                            const std::function<std::optional<uint16_t>()>& app_host_port) {
  EnvironmentStatus result;
  result.project_id = project.id;
  result.containers = std::move(containers);
  const std::string app = app_container(project);
  const auto* listed_app = listed(result.containers, app);
  if (listed_app != nullptr && keeps_restarting(*listed_app)) {
    result.status = ProjectStatus::Error;
    result.message = keeps_restarting_message(app);
    return result;
  }
  if (!listed_running(result.containers, app)) {
    if (result.containers.empty()) {
      result.status = ProjectStatus::Stopped;
    } else {
      result.status = ProjectStatus::Error;
      result.message = "Containers stopped unexpectedly (for example after a Docker restart). Try Rebuild.";
    }
    return result;
  }

  result.status = ProjectStatus::Running;
  if (project.use_hosts && hosts::HostsManager::has_entry(project.domain)) {
    result.url = "http://" + project.domain;
  } else if (const auto port = app_host_port()) {
    result.url = hosts::HostsManager::project_url(project, *port);
  }

  if (is_laravel(project)) {
    const auto labels = stopped_service_labels(project, result.containers);
    if (!labels.empty()) {
      result.health = EnvironmentHealth::Degraded;
      result.message = "App is running, but " + text::join(labels, ", ") +
                       " is stopped. Rebuild the environment to recover.";
    }
  }
  return result;
}

// The host port published for the container's `port`, read from the listing's port column
// ("127.0.0.1:49153->8080/tcp", "[::]:49153->8080/tcp"): the first entry for that port, as
// "docker port" answers its first binding first.
std::optional<uint16_t> listed_host_port(const std::vector<models::ContainerInfo>& containers, const std::string& name,
                                         uint16_t port) {
  const std::string published_to = "->" + std::to_string(port) + "/tcp";
  for (const auto& container : containers) {
    if (container.name != name) continue;
    for (const auto& entry : container.ports) {
      if (entry.ends_with(published_to)) return port_after_last_colon(entry.substr(0, entry.size() - published_to.size()));
    }
  }
  return std::nullopt;
}

// The script that prints the newest Laravel log's last lines: laravel.log, else the last dated file.
std::string laravel_log_script(uint32_t count) {
  return std::string("cd ") + kLaravelFolder +
         " || exit 0\n"
         "file=\n"
         "if [ -f storage/logs/laravel.log ]; then file=storage/logs/laravel.log; else\n"
         "  for candidate in storage/logs/laravel-*.log; do [ -f \"$candidate\" ] && file=$candidate; done\n"
         "fi\n"
         "if [ -z \"$file\" ]; then echo 'No Laravel log file found yet.'; exit 0; fi\n"
         "tail -n " +
         std::to_string(count) + " \"$file\"\n";
}

models::ExecResult exec_result(const std::string& command, const std::string& container, const process::Output& output) {
  return {command,
          container,
          text::lossy_utf8(output.stdout_bytes),
          text::lossy_utf8(output.stderr_bytes),
          output.exit_code,
          output.success()};
}

models::ExecResult run_sql(const Project& project, const std::string& container, const std::string& sql, bool expanded) {
  const auto settings = dev_settings::read();
  const std::string database = docker::db_name(project);
  std::vector<std::string> client;
  std::string password_variable;
  if (project.database == models::DatabaseType::Postgresql) {
    client = {"psql", "-U", settings.db_user, "-d", database};
    if (expanded) client.emplace_back("-x");
    client.insert(client.end(), {"-P", "pager=off", "-v", "ON_ERROR_STOP=1"});
    password_variable = "PGPASSWORD";
  } else {
    client = {database_clients::sql_client(project.database), std::string(database_clients::kUtf8mb4Option), "-u",
              settings.db_user, database};
    password_variable = "MYSQL_PWD";
  }
  // The client reads the SQL on its standard input: text of any length, which no shell sees.
  // It starts only once the whole text is in the container: a client reading a text cut short
  // would run its last statement cut short too. The password reaches it through the exec's
  // environment, never its argument list.
  process::Output output;
  try {
    output = container_shell::run_client(container, {{password_variable, settings.db_password}}, client, sql + "\n",
                                         "SQL");
  } catch (const Error& error) {
    throw error.context("Failed to run SQL in database container: " + error.chain().back());
  }
  return exec_result(sql, container, output);
}

}  // namespace

void EnvironmentManager::require_project_folder(const Project& project) {
  std::error_code error;
  if (!std::filesystem::is_directory(project.path, error)) {
    throw Error("Project folder not found: " + project.path + ". Move it back, or add the project again from its new place.");
  }
}

EnvironmentStatus EnvironmentManager::start(const Project& project, bool allow_hosts_edit) {
  require_project_folder(project);
  std::vector<models::WorkflowStep> steps;
  if (auto failed = run_step(project, steps, "Create network", [&] { DockerManager::ensure_network(project); })) {
    return *failed;
  }

  if (is_laravel(project)) {
    const std::vector<std::tuple<bool, std::string, std::function<void()>>> services{
        {uses_database_server(project), "Start database", [&] { DockerManager::start_database(project); }},
        {uses_redis(project), "Start cache", [&] { DockerManager::start_redis(project); }},
        {uses_rabbitmq(project), "Start queue", [&] { DockerManager::start_rabbitmq(project); }},
    };
    for (const auto& [needed, name, action] : services) {
      if (!needed) continue;
      if (auto failed = run_step(project, steps, name, action)) return *failed;
    }
  }

  // The app is started before its step is logged, so its own lines come first.
  std::string app_start;
  std::optional<std::string> app_error;
  try {
    app_start = is_laravel(project) ? stacks::laravel::start_app(project) : stacks::javascript::start_app(project);
  } catch (const process::Cancelled&) {
    throw;
  } catch (const std::exception& failure) {
    app_error = top_level_message(failure);
  }
  const uint16_t served_port = DockerManager::app_container_port(project);
  const uint16_t app_port = app_error ? served_port : port_after_last_colon(app_start).value_or(served_port);
  if (auto failed = run_step(project, steps, "Start app", [&] {
        if (app_error) throw Error(*app_error);
      })) {
    return *failed;
  }

  if (project.use_hosts) {
    if (auto failed = run_step(project, steps, "Start local proxy",
                               [&] { proxy::ProxyManager::register_project(project); })) {
      return *failed;
    }
  }

  auto setup = run_stack_setup(project, app_port, allow_hosts_edit);
  // After the setup, which may have re-created the app container: profiling is restored once,
  // on the container that stays.
  profiling::ProfilingManager::restore_after_app_start(project);
  if (setup.failure) return failed_status(project, *setup.failure, std::move(steps));
  steps.insert(steps.end(), setup.steps.begin(), setup.steps.end());

  const std::string address = hosts::HostsManager::project_url(project, app_port);
  auto containers = DockerManager::list_project_containers(project);
  std::string message = "Environment is ready";
  if (setup.hosts_problem) {
    message = "Environment is ready, but the hosts entry for " + project.domain +
              " was not added, so the app uses its localhost address. Reason: " + *setup.hosts_problem;
    environment_log::EnvironmentLog::append("✕ Configure /etc/hosts: " + *setup.hosts_problem);
  }
  environment_log::EnvironmentLog::append("✓ Environment ready at " + address);
  return {project.id, ProjectStatus::Running, EnvironmentHealth::Healthy, address, std::move(containers),
          std::move(message), std::move(steps)};
}

EnvironmentStatus EnvironmentManager::stop(const Project& project) {
  // While they still run, the containers give back what they made in the project.
  if (is_laravel(project)) stacks::laravel::hand_back_files(project);
  // The route goes only with the containers: a stop the engine cannot answer leaves both, to
  // come back together with the engine.
  DockerManager::remove_containers(project);
  if (project.use_hosts) {
    try {
      proxy::ProxyManager::unregister(project.domain);
    } catch (const std::exception&) {
      // A router that cannot be updated does not keep the environment running.
    }
  }
  // The router joined the network for the route; a network with a container in it stays.
  const std::string network = DockerManager::network_name(project);
  proxy::ProxyManager::leave_network(network);
  if (const auto left = DockerManager::remove_network(project)) {
    environment_log::EnvironmentLog::append("✕ Network " + network + " was not removed: " + *left);
  }
  return {project.id, ProjectStatus::Stopped, EnvironmentHealth::Healthy, std::nullopt, {}, "Environment stopped",
          {{"Stop", "done", std::nullopt}}};
}

EnvironmentStatus EnvironmentManager::status(const Project& project) {
  return status_of(project, DockerManager::list_project_containers(project), [&project] {
    const std::string served_port = std::to_string(DockerManager::app_container_port(project));
    const auto output = DockerManager::run({"port", app_container(project), served_port});
    const auto lines = text::split_lines(output.stdout_text());
    return lines.empty() ? std::nullopt : port_after_last_colon(text::trim(lines.front()));
  });
}

EnvironmentStatus EnvironmentManager::status(const Project& project,
                                             const std::vector<models::ContainerInfo>& harvoke_containers) {
  auto containers = DockerManager::project_containers(project, harvoke_containers);
  const auto app_port =
      listed_host_port(containers, app_container(project), DockerManager::app_container_port(project));
  return status_of(project, std::move(containers), [app_port] { return app_port; });
}

std::vector<models::LogEntry> EnvironmentManager::get_logs(const Project& project, uint32_t count) {
  const std::string read_time = db::now_iso();
  const std::string app = app_container(project);
  if (!DockerManager::container_running(app)) return {};

  const bool laravel = is_laravel(project);
  const auto output = laravel ? DockerManager::exec(app, {"sh", "-c", laravel_log_script(count)})
                              : DockerManager::run({"logs", "--tail", std::to_string(count), app});
  const std::string label = laravel ? "laravel" : "dev-server";
  std::vector<models::LogEntry> entries;
  for (auto& line : text::split_lines(text::lossy_utf8(output.stdout_bytes))) {
    if (!line.empty()) entries.push_back({read_time, label, std::move(line)});
  }
  return entries;
}

models::ExecResult EnvironmentManager::exec_command(const Project& project, const std::string& command,
                                                    models::CommandTarget target, bool expanded) {
  using models::CommandTarget;
  if (target == CommandTarget::Db) {
    if (project.database == models::DatabaseType::Sqlite) {
      throw Error("SQLite has no database container. Use the App console instead.");
    }
    if (project.database == models::DatabaseType::None) throw Error("This project has no database configured.");
  }

  const std::string prefix = DockerManager::prefix(project);
  const std::string container = target == CommandTarget::App     ? prefix + "-app"
                                : target == CommandTarget::Queue ? stacks::laravel::worker_container_name(project, 1)
                                                                 : prefix + "-db";
  if (!DockerManager::container_exists(container)) {
    throw Error("Container " + container + " does not exist. Start the environment first.");
  }
  if (!DockerManager::container_running(container)) throw Error("Container " + container + " is not running.");

  if (target == CommandTarget::Db) return run_sql(project, container, command, expanded);
  return exec_result(command, container, container_shell::run(container, work_folder(project), command));
}

std::string EnvironmentManager::get_docker_logs(const std::string& container, uint32_t tail) {
  if (!DockerManager::container_exists(container)) throw Error("Container " + container + " does not exist.");
  const auto output = DockerManager::run({"logs", "--tail", std::to_string(tail), container});
  std::string logs = text::lossy_utf8(output.stdout_bytes);
  const std::string errors = output.stderr_text();
  if (!errors.empty()) {
    if (!logs.empty()) logs += "\n";
    logs += errors;
  }
  return logs;
}

void EnvironmentManager::apply_app_url(const Project& project) {
  if (!is_laravel(project)) return;
  const std::string app = app_container(project);
  try {
    if (!DockerManager::run({"inspect", app}).success()) return;
  } catch (const std::exception&) {
    return;  // nothing to apply without an app container
  }

  if (DockerManager::container_running(app)) {
    const auto wanted = stacks::laravel::container_app_urls(project, DockerManager::app_host_port(project));
    const std::string current_app = DockerManager::exec(app, {"printenv", "APP_URL"}).stdout_text();
    const std::string current_asset = DockerManager::exec(app, {"printenv", "ASSET_URL"}).stdout_text();
    if (current_app == wanted.first && current_asset == wanted.second) return;
  }

  const auto started_port = port_after_last_colon(stacks::laravel::start_app(project));
  const auto [app_url, asset_url] = stacks::laravel::container_app_urls(project, started_port.value_or(0));
  profiling::ProfilingManager::restore_after_app_start(project);
  if (DockerManager::container_running(app)) {
    const auto cleared = DockerManager::exec(app, {"sh", "-c", std::string("cd ") + kLaravelFolder + " && php artisan config:clear"});
    if (!cleared.success()) install_log::InstallLog::append("[env] config:clear failed: " + cleared.stderr_text());
  }
  install_log::InstallLog::append("[env] App container restarted with APP_URL=" + app_url + " ASSET_URL=" +
                                  asset_url + " (Docker -e, .env unchanged)");
}

void EnvironmentManager::restore_local_app_url(const Project& project) {
  app_url::local_app_url(project);
  apply_app_url(project);
}

}  // namespace harvoke::environment
