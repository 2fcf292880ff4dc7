#include "docker.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <functional>
#include <iterator>
#include <set>

#include "dev_settings.h"
#include "docker_install.h"
#include "engine_names.h"
#include "environment_log.h"
#include "sleeper.h"
#include "text.h"

namespace harvoke::docker {

namespace {

using environment_log::EnvironmentLog;

// "65535", "+80": digits only after an optional "+", at most 65535.
std::optional<uint16_t> parse_port(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  uint16_t port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return port;
}

// A port wait's attempt lasts one second, in which the port is probed this many times.
constexpr int kProbesPerAttempt = 4;

// The broker's listeners take connections (its command-line tool, which the image carries). Any
// failure reads as not yet, never as the port probe's loopback-only status.
constexpr const char* kBrokerProbe = "rabbitmq-diagnostics -q check_port_connectivity || exit 1";
// A broker boots in seconds; its first start initialises its database too.
constexpr uint32_t kBrokerWaitAttempts = 60;

// What a port wait needs to know of a running container besides that it runs.
struct RunDetails {
  bool restarting = false;
  uint32_t restart_count = 0;
  std::string exit_code;
  // The container's own address on its first network; none without one (host networking).
  std::optional<std::string> address;
};

constexpr const char* kRunDetailsFormat =
    "{{.State.Restarting}} {{.RestartCount}} {{.State.ExitCode}} "
    "{{range .NetworkSettings.Networks}}{{.IPAddress}} {{end}}";

bool is_ip_address(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789abcdefABCDEF.:") == std::string_view::npos;
}

// One connection attempt inside the container, by what its image has: nc, else bash.
std::string connects(const std::string& address, uint16_t port) {
  const std::string port_text = std::to_string(port);
  return text::format("nc -z {} {} 2>/dev/null || timeout 1 bash -c '</dev/tcp/{}/{}' 2>/dev/null",
                      {address, port_text, address, port_text});
}

// The probe's exit status when the port answers on loopback but not on the container's address.
constexpr int kLoopbackOnly = 3;
// How many probes in a row must find loopback only before the wait gives up: a single one may be
// a connection to the container's address that the busy machine did not make within its second.
constexpr int kLoopbackOnlyProbes = 4;

// Probes the address the published port forwards to, so a server that listens on loopback only
// inside its container is not taken for ready; such a server is told apart by loopback.
std::string port_probe(const std::optional<std::string>& address, uint16_t port) {
  if (!address) return connects("localhost", port);
  return text::format("if {}; then exit 0; fi; if {} || {}; then exit {}; fi; exit 1",
                      {connects(*address, port), connects("127.0.0.1", port), connects("::1", port),
                       std::to_string(kLoopbackOnly)});
}

// Docker's embedded name server listens in every container on a user network, at 127.0.0.11
// (as the kernel's table writes it) on a port of its own.
constexpr std::string_view kDockerNameServer = "0B00007F";

// The ports other than `port` that TCP sockets listen on in the container's network, from the
// kernel's tables ("sl local_address rem_address st ...", addresses as hex "ADDRESS:PORT", 0A
// for listening), but docker's own name server; none when they cannot be read.
std::vector<std::string> listening_ports(const std::string& name, uint16_t port) {
  process::Output output;
  try {
    // A container without IPv6 has no tcp6 table; cat still prints the other.
    output = DockerManager::exec(name, {"cat", "/proc/net/tcp", "/proc/net/tcp6"});
  } catch (const Error&) {
    return {};
  }
  std::set<uint16_t> ports;
  for (const auto& line : text::split_lines(output.stdout_text())) {
    std::vector<std::string> fields;
    for (auto& field : text::split(line, ' ')) {
      if (!field.empty()) fields.push_back(std::move(field));
    }
    if (fields.size() < 4 || fields[3] != "0A") continue;
    const std::size_t colon = fields[1].rfind(':');
    if (colon == std::string::npos || std::string_view(fields[1]).substr(0, colon) == kDockerNameServer) continue;
    const std::string_view hex = std::string_view(fields[1]).substr(colon + 1);
    uint16_t listening = 0;
    const auto [end, error] = std::from_chars(hex.data(), hex.data() + hex.size(), listening, 16);
    if (error == std::errc() && end == hex.data() + hex.size() && listening != port) ports.insert(listening);
  }
  std::vector<std::string> texts;
  for (const uint16_t each : ports) texts.push_back(std::to_string(each));
  return texts;
}

// What cannot be read is left at its default.
RunDetails run_details(const std::string& name) {
  RunDetails details;
  process::Output output;
  try {
    output = DockerManager::run({"inspect", "-f", kRunDetailsFormat, name});
  } catch (const Error&) {
    return details;
  }
  if (!output.success()) return details;
  std::vector<std::string> words;
  for (auto& word : text::split(output.stdout_text(), ' ')) {
    if (!word.empty()) words.push_back(std::move(word));
  }
  if (words.size() < 3) return details;
  details.restarting = words[0] == "true";
  details.restart_count = parse_port(words[1]).value_or(0);
  details.exit_code = words[2];
  for (std::size_t i = 3; i < words.size() && !details.address; ++i) {
    if (is_ip_address(words[i])) details.address = words[i];
  }
  return details;
}

// `docker logs --timestamps` writes the container's two streams to its own two; each line starts
// with a fixed-width time, so the lines merge back into the order they were written, and the
// times are dropped.
std::string merge_timestamped_logs(const std::string& out_bytes, const std::string& err_bytes) {
  const auto out = text::split_lines(text::lossy_utf8(out_bytes));
  const auto err = text::split_lines(text::lossy_utf8(err_bytes));
  const auto time_of = [](std::string_view line) { return line.substr(0, line.find(' ')); };
  const auto without_time = [](std::string_view line) {
    const std::size_t space = line.find(' ');
    return std::string(space == std::string_view::npos ? std::string_view() : line.substr(space + 1));
  };
  std::vector<std::string> lines;
  std::size_t o = 0;
  std::size_t e = 0;
  while (o < out.size() || e < err.size()) {
    const bool take_out = e == err.size() || (o < out.size() && time_of(out[o]) <= time_of(err[e]));
    lines.push_back(without_time(take_out ? out[o++] : err[e++]));
  }
  return text::trim(text::join(lines, "\n"));
}

// The service container a project's database type calls for.
struct DatabaseService {
  std::string_view image;
  std::string_view data_folder;
  uint16_t port;
  std::string_view variable_prefix;  // POSTGRES, MYSQL or MARIADB
};

std::optional<DatabaseService> database_service(models::DatabaseType type) {
  switch (type) {
    case models::DatabaseType::Postgresql:
      return DatabaseService{"pgvector/pgvector:pg16", "/var/lib/postgresql/data", 5432, "POSTGRES"};
    case models::DatabaseType::Mysql:
      return DatabaseService{"mysql:8", "/var/lib/mysql", 3306, "MYSQL"};
    case models::DatabaseType::Mariadb:
      return DatabaseService{"mariadb:11", "/var/lib/mysql", 3306, "MARIADB"};
    case models::DatabaseType::Sqlite:
    case models::DatabaseType::None:
      return std::nullopt;
  }
  return std::nullopt;
}

// Builds "-e" arguments: plain entries go in as "NAME=value"; secrets go in as the bare name,
// with the value only in docker's own environment.
class ContainerEnv {
 public:
  void plain(const std::string& name, const std::string& value) { add("-e", name + "=" + value); }
  void secret(const std::string& name, const std::string& value) {
    add("-e", name);
    secrets_.emplace_back(name, value);
  }
  const std::vector<std::string>& args() const { return args_; }
  const EnvVars& secrets() const { return secrets_; }

 private:
  void add(const char* flag, std::string value) {
    args_.emplace_back(flag);
    args_.push_back(std::move(value));
  }
  std::vector<std::string> args_;
  EnvVars secrets_;
};

// Every container whose name holds `part` (docker's name filter). A listing docker could not
// make (the engine is gone, say) is an error, never an empty list.
std::vector<models::ContainerInfo> list_containers_named(const std::string& part) {
  const std::string listing =
      DockerManager::run_success({"ps", "-a", "--filter", "name=" + part, "--format", "{{.Names}}|{{.Image}}|{{.Status}}|{{.Ports}}"});
  std::vector<models::ContainerInfo> containers;
  for (const auto& line : text::split_lines(listing)) {
    if (text::trim_view(line).empty()) continue;
    const auto pieces = text::split(line, '|');
    if (pieces.size() < 3) continue;
    models::ContainerInfo info{pieces[0], pieces[1], pieces[2], {}};
    if (pieces.size() > 3) {
      for (const auto& port : text::split(pieces[3], ',')) {
        if (std::string trimmed = text::trim(port); !trimmed.empty()) info.ports.push_back(std::move(trimmed));
      }
    }
    containers.push_back(std::move(info));
  }
  return containers;
}

// Service containers come back with the engine, as the rest of a started environment does.
std::vector<std::string> detached_run_args(const std::string& name, const models::Project& project) {
  return {"run", "-d", "--restart", "unless-stopped", "--name", name, "--network", DockerManager::network_name(project),
          "--label", "harvoke=true"};
}

// A failed question about an engine object means the object is not there, unless no engine
// answered at all: then it throws EngineUnreachable in docker's words.
void throw_if_unreachable(const process::Output& output) {
  if (output.success()) return;
  std::string error = output.stderr_text();
  if (engine_unreachable(error)) throw EngineUnreachable(std::move(error));
}

std::string volume_name(const models::Project& project, std::string_view role) {
  return DockerManager::prefix(project) + "-" + std::string(role);
}

// docker's answer to a question about an engine object; none when docker cannot be run.
std::optional<process::Output> ask_engine(const std::vector<std::string>& args) {
  process::Output output;
  try {
    output = DockerManager::run(args);
  } catch (const Error&) {
    return std::nullopt;
  }
  throw_if_unreachable(output);
  return output;
}

// The arguments as a failure shows them: each long one cut to its start, so that a long text for a
// container is never echoed whole.
std::string shown_arguments(const std::vector<std::string>& args) {
  constexpr std::size_t kShownBytes = 80;
  std::vector<std::string> shown;
  for (const auto& arg : args) {
    if (arg.size() <= kShownBytes) {
      shown.push_back(arg);
      continue;
    }
    std::size_t cut = kShownBytes;
    while (cut > 0 && (static_cast<unsigned char>(arg[cut]) & 0xC0) == 0x80) --cut;  // whole characters only
    shown.push_back(arg.substr(0, cut) + "… (" + std::to_string(arg.size()) + " bytes)");
  }
  return text::join(shown, " ");
}

process::Output run_docker(const std::vector<std::string>& args, const EnvVars& env, const process::Input* input) {
  process::Command command = docker_install::DockerInstall::docker_command();
  command.args.insert(command.args.end(), args.begin(), args.end());
  for (const auto& [name, value] : env) command.set_env(name, value);
  try {
    return input != nullptr ? process::run(command, *input) : process::run(command);
  } catch (const process::StartError& error) {
    // The reason stands in the message itself: boundaries show only that.
    throw error.context("Failed to run docker " + shown_arguments(args) + ": " + error.reason());
  }
}

}  // namespace

bool engine_unreachable(std::string_view docker_error) {
  // "Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the docker daemon running?"
  return text::contains(docker_error, "Cannot connect to the Docker daemon") ||
         text::contains(docker_error, "Is the docker daemon running?");
}

models::DockerStatus DockerManager::check() { return docker_install::DockerInstall::refresh_system().docker; }

process::Output DockerManager::run(const std::vector<std::string>& args, const EnvVars& env) {
  return run_docker(args, env, nullptr);
}

process::Output DockerManager::run(const std::vector<std::string>& args, const process::Input& input,
                                   const EnvVars& env) {
  return run_docker(args, env, &input);
}

std::string DockerManager::run_success(const std::vector<std::string>& args, const EnvVars& env) {
  const auto output = run(args, env);
  throw_if_unreachable(output);
  if (!output.success()) throw Error("docker " + text::join(args, " ") + " failed: " + output.stderr_text());
  return output.stdout_text();
}

process::Output DockerManager::exec(const std::string& container, const std::vector<std::string>& args) {
  std::vector<std::string> full{"exec", container};
  full.insert(full.end(), args.begin(), args.end());
  return run(full);
}

process::Output DockerManager::exec_as_root(const std::string& container, const std::vector<std::string>& args) {
  std::vector<std::string> full{"exec", "-u", "root", container};
  full.insert(full.end(), args.begin(), args.end());
  return run(full);
}

bool DockerManager::is_project_container(std::string_view prefix, std::string_view name) {
  if (!name.starts_with(prefix) || name.substr(prefix.size(), 1) != "-") return false;
  const std::string_view role = name.substr(prefix.size() + 1);
  for (const auto known : engine_names::kContainerRoles) {
    if (role == known) return true;
  }
  if (!role.starts_with("queue-") || role.size() == 6) return false;
  return role.substr(6).find_first_not_of("0123456789") == std::string_view::npos;
}

std::string DockerManager::prefix(const models::Project& project) {
  if (!project.engine_names.prefix.empty()) return project.engine_names.prefix;
  return engine_names::for_new_project(project.name).prefix;
}

std::string DockerManager::network_name(const models::Project& project) { return prefix(project) + "-net"; }

std::string db_name(const models::Project& project) {
  if (!project.engine_names.database.empty()) return project.engine_names.database;
  return engine_names::for_new_project(project.name).database;
}

bool DockerManager::container_exists(const std::string& name) {
  const auto output = ask_engine({"inspect", name});
  return output && output->success();
}

bool DockerManager::container_running(const std::string& name) {
  const auto output = ask_engine({"inspect", "-f", "{{.State.Running}}", name});
  return output && output->success() && output->stdout_text() == "true";
}

uint16_t DockerManager::container_host_port(const std::string& name, uint16_t port) {
  const auto output = run({"port", name, std::to_string(port)});
  throw_if_unreachable(output);
  const auto lines = text::split_lines(text::lossy_utf8(output.stdout_bytes));
  if (!lines.empty()) {
    const std::string_view first = lines.front();
    const size_t colon = first.rfind(':');
    if (auto host_port = parse_port(colon == std::string_view::npos ? first : first.substr(colon + 1))) {
      return *host_port;
    }
  }
  throw Error("Port " + std::to_string(port) + " is not published on " + name + ". Restart the environment.");
}

uint16_t DockerManager::app_container_port(const models::Project& project) {
  return project.stack == models::ProjectStack::Javascript ? kDevServerPort : kLaravelAppPort;
}

std::optional<uint16_t> DockerManager::free_loopback_port() {
  const int socket_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket_fd < 0) return std::nullopt;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  std::optional<uint16_t> port;
  if (::bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(socket_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(socket_fd);
  return port;
}

std::string DockerManager::loopback_publish(std::optional<uint16_t> host_port, uint16_t container_port) {
  if (!host_port) host_port = free_loopback_port();
  return "127.0.0.1:" + std::to_string(host_port.value_or(0)) + ":" + std::to_string(container_port);
}

uint16_t DockerManager::app_host_port(const models::Project& project) {
  const std::string app = prefix(project) + "-app";
  if (!container_running(app)) throw Error("App container is not running. Start the environment first.");
  return container_host_port(app, app_container_port(project));
}

std::string DockerManager::container_logs_tail(const std::string& name) {
  try {
    const auto output = run({"logs", "--tail", "100", "--timestamps", name});
    return output.success() ? merge_timestamped_logs(output.stdout_bytes, output.stderr_bytes) : output.stderr_text();
  } catch (const Error& error) {
    return "(could not read container logs: " + error.message() + ")";
  }
}

std::vector<models::ContainerInfo> DockerManager::list_project_containers(const models::Project& project) {
  return project_containers(project, list_containers_named(prefix(project)));
}

std::vector<models::ContainerInfo> DockerManager::list_harvoke_containers() {
  return list_containers_named("harvoke-");
}

std::vector<models::ContainerInfo> DockerManager::project_containers(const models::Project& project,
                                                                     const std::vector<models::ContainerInfo>& all) {
  const std::string project_prefix = prefix(project);
  std::vector<models::ContainerInfo> containers;
  std::copy_if(all.begin(), all.end(), std::back_inserter(containers),
               [&](const auto& container) { return is_project_container(project_prefix, container.name); });
  return containers;
}

DockerManager::Restarts DockerManager::container_restarts(const std::string& name) {
  const RunDetails details = run_details(name);
  return {details.restarting, details.restart_count};
}

bool DockerManager::container_process_running(const std::string& name, const std::string& pattern) {
  return container_running(name) && process_running_in(name, pattern);
}

bool DockerManager::process_running_in(const std::string& name, const std::string& pattern) {
  try {
    const std::string script = "ps -ef 2>/dev/null | grep -F " + text::shell_quote(pattern) + " | grep -v grep >/dev/null";
    return exec(name, {"sh", "-c", script}).success();
  } catch (const Error&) {
    return false;
  }
}

void DockerManager::ensure_network(const models::Project& project) {
  const std::string network = network_name(project);
  if (run({"network", "inspect", network}).success()) return;
  run_success({"network", "create", network});
}

std::string DockerManager::start_database(const models::Project& project) {
  const std::string project_prefix = prefix(project);
  const std::string name = project_prefix + "-db";
  stop_container(name);
  const auto service = database_service(project.database);
  if (!service) return name;

  const auto settings = dev_settings::read();
  const std::string variable(service->variable_prefix);
  const std::string database = db_name(project);
  ContainerEnv env;
  if (project.database == models::DatabaseType::Postgresql) {
    env.plain("POSTGRES_USER", settings.db_user);
    env.secret("POSTGRES_PASSWORD", settings.db_password);
    env.plain("POSTGRES_DB", database);
  } else {
    env.secret(variable + "_ROOT_PASSWORD", settings.db_root_password);
    env.plain(variable + "_USER", settings.db_user);
    env.secret(variable + "_PASSWORD", settings.db_password);
    env.plain(variable + "_DATABASE", database);
  }

  auto args = detached_run_args(name, project);
  args.insert(args.end(), {"-v", project_prefix + "-db-data:" + std::string(service->data_folder)});
  args.insert(args.end(), env.args().begin(), env.args().end());
  args.emplace_back(service->image);
  run_success(args, env.secrets());
  wait_for_port(name, service->port, 30);
  return name;
}

std::string DockerManager::start_redis(const models::Project& project) {
  const std::string name = prefix(project) + "-redis";
  stop_container(name);
  auto args = detached_run_args(name, project);
  args.insert(args.end(), {"-v", volume_name(project, engine_names::kRedisVolumeRole) + ":/data"});
  args.emplace_back(project.cache == models::CacheType::Valkey ? "valkey/valkey:8-alpine" : "redis:7-alpine");
  // Options alone make the image's entry point run its server with them. Every write is logged
  // to the volume, so waiting jobs outlive the container however it ends.
  args.insert(args.end(), {"--appendonly", "yes"});
  run_success(args);
  return name;
}

std::string DockerManager::start_rabbitmq(const models::Project& project) {
  const std::string name = prefix(project) + "-rabbitmq";
  stop_container(name);
  const auto settings = dev_settings::read();
  ContainerEnv env;
  env.plain("RABBITMQ_DEFAULT_USER", settings.db_user);
  env.secret("RABBITMQ_DEFAULT_PASS", settings.db_password);
  auto args = detached_run_args(name, project);
  // The broker keeps its data under its node name, made from the host name: a fixed one finds
  // the volume's queues again in every new container.
  args.insert(args.end(), {"--hostname", name, "-v",
                           volume_name(project, engine_names::kRabbitmqVolumeRole) + ":/var/lib/rabbitmq"});
  args.insert(args.end(), env.args().begin(), env.args().end());
  args.emplace_back("rabbitmq:3-management-alpine");
  run_success(args, env.secrets());
  wait_for_broker(name, kBrokerWaitAttempts);
  return name;
}

void DockerManager::remove_service_volumes(const models::Project& project) {
  for (const auto role : {engine_names::kRedisVolumeRole, engine_names::kRabbitmqVolumeRole}) {
    try {
      run({"volume", "rm", "-f", volume_name(project, role)});
    } catch (const Error&) {
      // No docker to remove it with: the volume stays, as everything else of the engine does.
    }
  }
}

void DockerManager::stop_container(const std::string& name) {
  if (!container_exists(name)) return;
  try {
    run({"stop", name});
    run({"rm", "-f", name});
  } catch (const Error&) {
    // No docker to stop it with.
  }
}

void DockerManager::remove_containers(const models::Project& project) {
  for (const auto& container : list_project_containers(project)) stop_container(container.name);
}

std::optional<std::string> DockerManager::remove_network(const models::Project& project) {
  const std::string network = network_name(project);
  try {
    const auto removed = run({"network", "rm", network});
    // A network that was never made, or is gone already, is no leftover.
    if (removed.success() || !run({"network", "inspect", network}).success()) return std::nullopt;
    return removed.stderr_text();
  } catch (const Error& error) {
    return error.message();
  }
}

void DockerManager::wait_for_port(const std::string& name, uint16_t port, uint32_t attempts) {
  const std::string what = "port " + std::to_string(port);
  if (wait_until_ready(
          name, [port](const std::optional<std::string>& address) { return port_probe(address, port); },
          kProbesPerAttempt, what, attempts)) {
    return;
  }
  std::string elsewhere;
  if (const auto ports = listening_ports(name, port); !ports.empty()) {
    const std::string port_text = std::to_string(port);
    elsewhere = text::format(
        ". The container listens on {} {} instead: make the server listen on port {} (for example --port {} in its "
        "dev command or its configuration)",
        {ports.size() == 1 ? "port" : "ports", text::join(ports, ", "), port_text, port_text});
  }
  throw Error(text::format("Timed out waiting for {} {}{}\n\n{}", {name, what, elsewhere, container_logs_tail(name)}));
}

void DockerManager::wait_for_broker(const std::string& name, uint32_t attempts) {
  // Each run of the broker's command-line tool takes a second or more: one run an attempt.
  const std::string what = "to accept connections";
  if (wait_until_ready(name, [](const std::optional<std::string>&) { return std::string(kBrokerProbe); }, 1, what,
                       attempts)) {
    return;
  }
  throw Error(text::format("Timed out waiting for {} {}\n\n{}", {name, what, container_logs_tail(name)}));
}

bool DockerManager::wait_until_ready(const std::string& name,
                                     const std::function<std::string(const std::optional<std::string>&)>& probe_at,
                                     int probes_per_attempt, const std::string& what, uint32_t attempts) {
  size_t cursor = 0;
  std::optional<uint32_t> first_restart_count;
  std::string probe;
  const std::chrono::milliseconds pause = std::chrono::milliseconds(1000) / probes_per_attempt;
  // One probe; when it succeeds, the container's new output is copied first. A server that
  // answers only on loopback will not answer on the container's address by waiting longer.
  int loopback_only_in_a_row = 0;
  const auto answers = [&] {
    int status = -1;
    try {
      status = exec(name, {"sh", "-c", probe}).exit_code;
    } catch (const Error&) {
      // No docker for the probe: it is simply not ready.
    }
    loopback_only_in_a_row = status == kLoopbackOnly ? loopback_only_in_a_row + 1 : 0;
    if (status == 0 || loopback_only_in_a_row == kLoopbackOnlyProbes) append_container_logs_to_env_log(name, cursor);
    if (loopback_only_in_a_row == kLoopbackOnlyProbes) {
      throw Error(text::format(
          "{} answers on {} only on localhost inside its container, not on the container's address, where its "
          "published port and the router lead. Make the server listen on all interfaces (host 0.0.0.0, for example "
          "--host 0.0.0.0 in its dev command or its configuration).\n\n{}",
          {name, what, container_logs_tail(name)}));
    }
    return status == 0;
  };
  for (uint32_t attempt = 0; attempt < attempts; ++attempt) {
    if (!container_exists(name)) throw Error("Container " + name + " does not exist");

    const auto stopped = [&](const std::string& state) {
      append_container_logs_to_env_log(name, cursor);
      return Error(text::format("Container {} stopped ({})\n\n{}", {name, state, container_logs_tail(name)}));
    };
    if (!container_running(name)) {
      std::string state = "not running";
      try {
        const auto output = run({"inspect", "-f", "{{.State.Status}} (exit {{.State.ExitCode}})", name});
        if (output.success() && !output.stdout_text().empty()) state = output.stdout_text();
      } catch (const Error&) {
      }
      throw stopped(state);
    }
    // A server that crashed is not waited for, nor while docker restarts it.
    const RunDetails details = run_details(name);
    if (!first_restart_count) first_restart_count = details.restart_count;
    if (details.restarting) throw stopped("restarting (exit " + details.exit_code + ")");
    if (details.restart_count > *first_restart_count) throw stopped("restarted");
    probe = probe_at(details.address);

    if (attempt != 0 && attempt % 2 == 0) append_container_logs_to_env_log(name, cursor);

    if (answers()) return true;
    if (attempt != 0 && attempt % 10 == 0) {
      EnvironmentLog::append(text::format("… still waiting for {} {} ({}s)", {name, what, std::to_string(attempt)}));
    }
    // The attempt's second is spent probing again at a finer interval, so a server that gets
    // ready early in it is seen at once; its pauses still add up to one second.
    for (int probe_index = 1; probe_index < probes_per_attempt; ++probe_index) {
      sleeper::sleep_for(pause);
      if (answers()) return true;
    }
    sleeper::sleep_for(pause);
  }
  append_container_logs_to_env_log(name, cursor);
  return false;
}

void DockerManager::append_container_logs_to_env_log(const std::string& name, std::size_t& cursor) {
  process::Output output;
  try {
    output = run({"logs", name});
  } catch (const Error&) {
    return;
  }
  if (!output.success()) return;
  const auto lines = text::split_lines(text::lossy_utf8(output.stdout_bytes));
  if (cursor >= lines.size()) return;
  for (size_t i = cursor; i < lines.size(); ++i) {
    if (!text::trim_view(lines[i]).empty()) EnvironmentLog::append(lines[i]);
  }
  cursor = lines.size();
}

}  // namespace harvoke::docker
