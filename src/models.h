// The project record, its enumerations and every record that travels to the interface.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json_form.h"

namespace harvoke::models {

// ---- Enumerations (discriminant order decides what unreadable stored text becomes) ----

enum class ProjectStack { Laravel, Javascript };
enum class DatabaseType { Postgresql, Mysql, Mariadb, Sqlite, None };
enum class CacheType { Redis, Valkey, Database, File, None };
enum class QueueType { Redis, Database, Rabbitmq, None };
enum class WebServerType { Nginx, Caddy, Auto };
enum class ProjectStatus { Stopped, Starting, Running, Error };
enum class CommandTarget { App, Queue, Db };
enum class QueueJobState { Pending, Processing, Delayed, Stuck };
enum class EnvironmentHealth { Healthy, Degraded };
enum class ColimaProfile { Normal, Boost };

}  // namespace harvoke::models

namespace harvoke {
template <> inline constexpr std::array<std::string_view, 2> enum_texts<models::ProjectStack>{"laravel", "javascript"};
template <> inline constexpr std::array<std::string_view, 5> enum_texts<models::DatabaseType>{
    "postgresql", "mysql", "mariadb", "sqlite", "none"};
template <> inline constexpr std::array<std::string_view, 5> enum_texts<models::CacheType>{
    "redis", "valkey", "database", "file", "none"};
template <> inline constexpr std::array<std::string_view, 4> enum_texts<models::QueueType>{
    "redis", "database", "rabbitmq", "none"};
template <> inline constexpr std::array<std::string_view, 3> enum_texts<models::WebServerType>{"nginx", "caddy", "auto"};
template <> inline constexpr std::array<std::string_view, 4> enum_texts<models::ProjectStatus>{
    "stopped", "starting", "running", "error"};
template <> inline constexpr std::array<std::string_view, 3> enum_texts<models::CommandTarget>{"app", "queue", "db"};
template <> inline constexpr std::array<std::string_view, 4> enum_texts<models::QueueJobState>{
    "pending", "processing", "delayed", "stuck"};
template <> inline constexpr std::array<std::string_view, 2> enum_texts<models::EnvironmentHealth>{"healthy", "degraded"};
template <> inline constexpr std::array<std::string_view, 2> enum_texts<models::ColimaProfile>{"normal", "boost"};
}  // namespace harvoke

namespace harvoke::models {

// Anything but "boost" (after trimming, ASCII case ignored) reads as normal.
ColimaProfile colima_profile_from_setting(std::string_view setting);
uint32_t colima_profile_cpu(ColimaProfile profile);
uint32_t colima_profile_memory_gb(ColimaProfile profile);

// A console command's target: a missing or null value means "app".
CommandTarget command_target_from_json(const Json* value);

// ---- Project ----

inline constexpr std::size_t kMaxQueueWorkers = 16;

struct QueueWorkerConfig {
  std::string queues = "default";  // comma-separated queue names

  static QueueWorkerConfig default_worker() { return {}; }
  bool operator==(const QueueWorkerConfig&) const = default;
};

std::vector<QueueWorkerConfig> default_queue_workers();

// "high , default" -> "high,default": each name trimmed, empty names dropped. Empty when the
// text names no queue at all.
std::string clean_queue_names(std::string_view typed);

// What a project is called in the container engine: the prefix of its containers, network and
// volume ("harvoke-my-shop"), and its database's name. Fixed when the project is created and
// stored with it (engine_names.h); empty only on a record that was never stored.
struct EngineNames {
  std::string prefix;
  std::string database;

  bool operator==(const EngineNames&) const = default;
};

struct Project {
  std::string id;
  std::string name;
  std::string path;
  ProjectStack stack = ProjectStack::Laravel;
  std::optional<std::string> laravel_version;
  std::string php_version;
  std::string node_version = "22";
  std::string package_manager = "npm";
  std::string dev_command = "npm run dev";
  DatabaseType database = DatabaseType::Postgresql;
  CacheType cache = CacheType::Redis;
  QueueType queue = QueueType::Redis;
  WebServerType web_server = WebServerType::Nginx;
  std::string domain;
  bool use_hosts = true;
  ProjectStatus status = ProjectStatus::Stopped;
  std::optional<std::string> url;
  bool exposed = false;
  std::optional<std::string> expose_url;
  bool has_frontend = false;  // derived from the folder when the record is built, never stored
  std::vector<QueueWorkerConfig> queue_workers = default_queue_workers();
  EngineNames engine_names;  // stored, never sent to the interface
  std::string created_at;
  std::string updated_at;

  // Runs the frontend test again on the folder as it is now (the field keeps the earlier answer).
  bool has_frontend_now() const;
  // A Laravel project has a frontend when "package.json" in its folder is a regular file.
  static bool detect_frontend(const std::string& path, ProjectStack stack);

  // 1 to 16 workers: the list (or one "default" worker when empty), cut to 16.
  std::vector<QueueWorkerConfig> normalized_queue_workers() const;
  uint32_t normalized_queue_worker_count() const;
  // The --queue option of worker `number` (counted from 1; 0 means 1).
  std::string queues_for_worker(uint32_t number) const;
  // "1: [default], 2: [emails,sms]"
  std::string worker_queues_label() const;
  // Every queue name the workers listen to, byte-wise ordered without duplicates.
  std::vector<std::string> configured_queue_names() const;
};

// ---- JSON forms ----

void to_json(Json& json, const QueueWorkerConfig& worker);
// Reads one worker object; a missing "queues" key gives "default".
QueueWorkerConfig queue_worker_from_json(const Json& json);
void from_json(const Json& json, QueueWorkerConfig& worker);

HARVOKE_JSON_WRITER(Project, id, name, path, stack, laravel_version, php_version, node_version,
                    package_manager, dev_command, database, cache, queue, web_server, domain,
                    use_hosts, status, url, exposed, expose_url, has_frontend, queue_workers,
                    created_at, updated_at)

// ---- Result records: environment, containers, commands ----

struct ContainerInfo {
  std::string name;
  std::string image;
  std::string status;
  std::vector<std::string> ports;
};
HARVOKE_JSON_WRITER(ContainerInfo, name, image, status, ports)

struct WorkflowStep {
  std::string name;
  std::string status;  // "done", "running" or "error"
  std::optional<std::string> message;
};
HARVOKE_JSON_WRITER(WorkflowStep, name, status, message)

struct EnvironmentStatus {
  std::string project_id;
  ProjectStatus status = ProjectStatus::Stopped;
  EnvironmentHealth health = EnvironmentHealth::Healthy;
  std::optional<std::string> url;
  std::vector<ContainerInfo> containers;
  std::optional<std::string> message;
  std::vector<WorkflowStep> steps;
};
HARVOKE_JSON_WRITER(EnvironmentStatus, project_id, status, health, url, containers, message, steps)

struct ExecResult {
  std::string command;
  std::string container;
  std::string stdout_text;
  std::string stderr_text;
  int32_t exit_code = 0;
  bool success = false;
};
void to_json(Json& json, const ExecResult& result);

struct LogEntry {
  std::string timestamp;
  std::string container;
  std::string message;
};
HARVOKE_JSON_WRITER(LogEntry, timestamp, container, message)

struct AuditLogEntry {
  int64_t id = 0;
  std::optional<std::string> project_id;
  std::string tool;
  std::optional<std::string> command;
  std::optional<std::string> container;
  std::optional<int32_t> exit_code;
  std::string created_at;
};
HARVOKE_JSON_WRITER(AuditLogEntry, id, project_id, tool, command, container, exit_code, created_at)

// ---- Result records: container runtime and installer ----

struct SetupStatus {
  bool supported = true;
  bool brew_installed = false;
  std::optional<std::string> brew_path;
  bool docker_installed = false;
  bool docker_running = false;
  bool ready = false;
  std::string next_step;  // "brew", "docker", "start" or "ready"
  std::string install_method = "colima";
  std::optional<std::string> message;
  bool docker_managed_by_brew = false;
  bool docker_app_present = false;
  bool docker_orphan_app = false;
};
HARVOKE_JSON_WRITER(SetupStatus, supported, brew_installed, brew_path, docker_installed, docker_running,
                    ready, next_step, install_method, message, docker_managed_by_brew,
                    docker_app_present, docker_orphan_app)

struct DockerStatus {
  bool available = false;
  bool installed = false;
  bool running = false;
  std::optional<std::string> version;
  std::optional<std::string> cli_version;
  std::optional<std::string> message;
  bool can_auto_install = false;
  std::optional<std::string> install_method;
  bool brew_installed = false;
  std::optional<std::string> brew_path;
  bool docker_managed_by_brew = false;
  bool docker_app_present = false;
};
HARVOKE_JSON_WRITER(DockerStatus, available, installed, running, version, cli_version, message,
                    can_auto_install, install_method, brew_installed, brew_path,
                    docker_managed_by_brew, docker_app_present)

struct SystemRefresh {
  SetupStatus setup;
  DockerStatus docker;
};
HARVOKE_JSON_WRITER(SystemRefresh, setup, docker)

struct DockerInstallResult {
  bool success = false;
  bool started_install = false;
  bool opened_app = false;
  bool active = false;
  bool finished = false;
  std::string phase;
  uint8_t progress_percent = 0;
  uint64_t download_bytes = 0;
  uint64_t download_total_bytes = 0;
  std::string message;
  std::vector<WorkflowStep> steps;
  std::string log_path;
  std::vector<std::string> log_tail;

  // The same result with log_path and log_tail (the install log's last 40 lines) filled in.
  // Defined beside the installers (docker_install_progress.cpp), which own the install log.
  DockerInstallResult with_logs() const;
};
HARVOKE_JSON_WRITER(DockerInstallResult, success, started_install, opened_app, active, finished, phase,
                    progress_percent, download_bytes, download_total_bytes, message, steps, log_path,
                    log_tail)

struct ColimaBoostStatus {
  std::string mode;
  uint32_t cpu = 0;
  uint32_t memory_gb = 0;

  static ColimaBoostStatus of(ColimaProfile profile);
};
HARVOKE_JSON_WRITER(ColimaBoostStatus, mode, cpu, memory_gb)

// ---- Result records: hosts entries ----

struct HostsStatus {
  std::string domain;
  bool configured = false;
  std::string ip = "127.0.0.1";
  bool supported = true;
};
HARVOKE_JSON_WRITER(HostsStatus, domain, configured, ip, supported)

struct HostsActionResult {
  bool success = false;
  bool configured = false;
  std::string message;
};
HARVOKE_JSON_WRITER(HostsActionResult, success, configured, message)

struct HostsPreferenceValue {
  std::string value = "ask";
};
HARVOKE_JSON_WRITER(HostsPreferenceValue, value)

// ---- Result records: queues ----

struct QueueStatus {
  std::string connection;
  bool worker_running = false;
  bool worker_active = false;
  std::string worker_queues;
  std::string worker_container;
  uint32_t worker_desired_count = 0;
  uint32_t worker_running_count = 0;
  uint32_t worker_active_count = 0;
  uint32_t pending_count = 0;
  uint32_t processing_count = 0;
  uint32_t delayed_count = 0;
  uint32_t stuck_count = 0;
  uint32_t failed_count = 0;
  std::optional<std::string> message;
};
HARVOKE_JSON_WRITER(QueueStatus, connection, worker_running, worker_active, worker_queues, worker_container,
                    worker_desired_count, worker_running_count, worker_active_count, pending_count,
                    processing_count, delayed_count, stuck_count, failed_count, message)

struct QueueJob {
  std::string id;
  std::string queue;
  std::string job_class;
  QueueJobState state = QueueJobState::Pending;
  uint32_t attempts = 0;
  std::optional<std::string> available_at;
  std::optional<std::string> reserved_at;
  std::optional<std::string> created_at;
  bool stuck = false;
  std::string payload;
};
HARVOKE_JSON_WRITER(QueueJob, id, queue, job_class, state, attempts, available_at, reserved_at, created_at,
                    stuck, payload)

struct QueueJobLists {
  std::vector<QueueJob> pending;
  std::vector<QueueJob> processing;
  std::vector<QueueJob> delayed;
};
HARVOKE_JSON_WRITER(QueueJobLists, pending, processing, delayed)

struct FailedJob {
  std::string id;
  std::string uuid;
  std::string connection;
  std::string queue;
  std::string job_class;
  std::string failed_at;
  std::string exception_preview;
  std::string payload;
};
HARVOKE_JSON_WRITER(FailedJob, id, uuid, connection, queue, job_class, failed_at, exception_preview, payload)

// ---- Result records: tunnels ----

struct ExposeResult {
  std::string url;
  std::optional<std::string> password;
  std::optional<std::string> expires_at;
  std::optional<std::string> provider = "cloudflared";
};
HARVOKE_JSON_WRITER(ExposeResult, url, password, expires_at, provider)

struct ExposeStatus {
  bool active = false;
  std::optional<std::string> url;
  bool cloudflared_installed = false;
  std::optional<std::string> provider;
};
HARVOKE_JSON_WRITER(ExposeStatus, active, url, cloudflared_installed, provider)

// ---- Result records: profiling ----

struct ProfilingStatus {
  bool installed = false;
  std::optional<std::string> app_url;
  std::optional<std::string> warning;
};
HARVOKE_JSON_WRITER(ProfilingStatus, installed, app_url, warning)

struct ProfilingQuery {
  std::string sql;
  std::vector<std::string> bindings;
  double time_ms = 0;
  std::string connection;
  double ts = 0;
  uint64_t seq = 0;
  std::string uri;
  std::string method;
  std::string host;
};
HARVOKE_JSON_WRITER(ProfilingQuery, sql, bindings, time_ms, connection, ts, seq, uri, method, host)

struct ProfilingReport {
  std::string key;
  int64_t exec_ts = 0;
  std::string http_method;
  std::string http_request_uri;
  std::string http_host;
  uint64_t wall_time_ms = 0;
  uint64_t peak_memory_usage = 0;
  uint64_t recorded_call_count = 0;
};
HARVOKE_JSON_WRITER(ProfilingReport, key, exec_ts, http_method, http_request_uri, http_host, wall_time_ms,
                    peak_memory_usage, recorded_call_count)

struct ProfilingQueryList {
  std::vector<ProfilingQuery> queries;
};
HARVOKE_JSON_WRITER(ProfilingQueryList, queries)

struct ProfilingReportList {
  std::vector<ProfilingReport> reports;
};
HARVOKE_JSON_WRITER(ProfilingReportList, reports)

// ---- Result records: AI connection and editors ----

struct ConnectAiResult {
  bool success = false;
  std::string mcp_binary;
  std::optional<std::string> cursor_config;
  std::optional<std::string> claude_config;
  std::string rules_file;
  bool cursor_opened = false;
  std::string message;
};
HARVOKE_JSON_WRITER(ConnectAiResult, success, mcp_binary, cursor_config, claude_config, rules_file,
                    cursor_opened, message)

struct InstalledIde {
  std::string id;
  std::string name;
  std::string app_path;
};
HARVOKE_JSON_WRITER(InstalledIde, id, name, app_path)

}  // namespace harvoke::models

// ---- Scan and wizard input records ----
// Read strictly (object or array form, see record_reader.h) because they come back from the interface.

namespace harvoke::models {
enum class WizardMode { Auto, Manual };
}  // namespace harvoke::models

namespace harvoke {
template <> inline constexpr std::array<std::string_view, 2> enum_texts<models::WizardMode>{"auto", "manual"};
}  // namespace harvoke

namespace harvoke::models {

// What the folder scan found; the interface sends it back unchanged to create the project.
struct ProjectScan {
  std::string path;
  std::string name;
  ProjectStack stack = ProjectStack::Laravel;
  bool is_laravel = false;
  std::optional<std::string> laravel_version;
  std::optional<std::string> php_version;
  std::optional<std::string> node_version;
  std::optional<std::string> package_manager;
  std::optional<std::string> dev_command;
  std::optional<std::string> dev_tool;
  DatabaseType database = DatabaseType::Postgresql;
  CacheType cache = CacheType::Redis;
  QueueType queue = QueueType::Redis;
  std::optional<std::string> session_driver;
  std::optional<std::string> db_host;
  std::optional<std::string> db_port;
  std::optional<std::string> db_database;
  std::optional<std::string> db_username;
  std::optional<std::string> db_password;
  std::optional<std::string> app_url;
  std::string suggested_domain;
  bool has_artisan = false;
  bool has_composer = false;
  bool has_vite = false;
  std::vector<std::string> warnings;
  // The package.json scripts a dev command may run; none without a readable package.json.
  std::optional<std::vector<std::string>> scripts;

  bool operator==(const ProjectScan&) const = default;
};
HARVOKE_JSON_WRITER(ProjectScan, path, name, stack, is_laravel, laravel_version, php_version, node_version,
                    package_manager, dev_command, dev_tool, database, cache, queue, session_driver, db_host,
                    db_port, db_database, db_username, db_password, app_url, suggested_domain, has_artisan,
                    has_composer, has_vite, warnings, scripts)
void from_json(const Json& json, ProjectScan& scan);

// The choices of the new-project wizard; only ever read.
struct WizardConfig {
  WizardMode mode = WizardMode::Auto;
  ProjectStack stack = ProjectStack::Laravel;
  std::string php_version;
  std::string node_version;
  std::string package_manager;
  std::string dev_command;
  DatabaseType database = DatabaseType::Postgresql;
  CacheType cache = CacheType::Redis;
  QueueType queue = QueueType::Redis;
  WebServerType web_server = WebServerType::Nginx;
  std::string domain;
  bool use_hosts = false;

  bool operator==(const WizardConfig&) const = default;
};
void from_json(const Json& json, WizardConfig& config);

// The options argument of starting a public tunnel; the values do not change the tunnel.
struct ExposeOptions {
  std::optional<std::string> password;
  std::optional<uint32_t> timeout_minutes;

  bool operator==(const ExposeOptions&) const = default;
};
void from_json(const Json& json, ExposeOptions& options);

}  // namespace harvoke::models
