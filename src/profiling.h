// SPX profiling of a Laravel project inside its app container: the extension, its
// configuration and the SQL logging switch, the health checks around enabling it, its restore
// after every app start, and the reports and query log it collects. Nothing is kept between
// calls: the host marker in the project folder and the files in the container are the truth.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "models.h"
#include "process.h"

namespace harvoke::profiling {

// Paths inside the app container.
inline constexpr const char* kSpxDataDir = "/tmp/spx";
inline constexpr const char* kSpxConfigFile = "/usr/local/etc/php/conf.d/zz-harvoke-spx.ini";
// While this file exists the bootstrap overlay logs SQL queries.
inline constexpr const char* kQueryLogSwitch = "/usr/local/share/harvoke/enabled";
inline constexpr const char* kQueryLog = "/tmp/spx/queries.jsonl";

// How a script run in the container ended: exit code 0, and its trimmed standard output and
// standard error joined by "\n" (or whichever of them is not empty).
struct CommandOutput {
  bool success = false;
  std::string text;
};

class ProfilingManager {
 public:
  // Installs SPX in the running app container, switches on SQL logging and checks that the
  // app still answers; any failure on the way is undone. Throws Error.
  static models::ProfilingStatus enable(const models::Project& project);
  // Removes the configuration and the overlay and recreates the container. Throws Error only
  // when a legacy bootstrap hook cannot be restored.
  static models::ProfilingStatus disable(const models::Project& project);
  // Fails only with EngineUnreachable, when no engine answers.
  static models::ProfilingStatus build_status(const models::Project& project);
  // Brings profiling back into a freshly started app container when it is on; never fails.
  static void restore_after_app_start(const models::Project& project);
  // Recreates the Laravel app container and waits for it. Throws Error.
  static void recreate_app_container(const models::Project& project);

  // The SQL query log, newest first; empty unless profiling is on and active. Throws Error.
  static std::vector<models::ProfilingQuery> list_queries(const models::Project& project);
  // The profiled web requests, newest first; empty unless profiling is active. Throws Error.
  static std::vector<models::ProfilingReport> list_reports(const models::Project& project);
  // Throws Error "Failed to parse SPX report metadata" when the output cannot be read.
  static std::vector<models::ProfilingReport> load_reports_from_container(const std::string& container);

  // The query log text read as rows; unreadable lines are skipped.
  static std::vector<models::ProfilingQuery> parse_query_log(std::string_view log);
  // The report script's output read as the web requests. Throws Error.
  static std::vector<models::ProfilingReport> parse_report_metadata(std::string_view output);

  // ---- Steps in the container ----

  // "{prefix}-app" when it runs; else Error "App container is not running. ...".
  static std::string app_container(const models::Project& project);
  // A running app container with the SPX configuration and a PHP that loaded the extension.
  static bool spx_active(const models::Project& project);
  static CommandOutput command_output(const process::Output& output);
  // Runs `sh -c script` as the container's default user. Throws Error when docker cannot run.
  static CommandOutput exec_container_output(const std::string& container, const std::string& script);
  // Runs `sh -c script` as root; a non-zero exit throws Error with the script's output.
  static void exec_container_root(const std::string& container, const std::string& script);
  static bool spx_extension_loaded(const std::string& container);
  static bool spx_config_present(const std::string& container);

  static void ensure_spx_extension(const std::string& container);
  // Writes the configuration and the logging switch (or removes both); either way empties the
  // data folder.
  static void write_spx_config(const std::string& container, bool enabled);
  // Restarts php-fpm under whichever supervisor the image has; failures are ignored.
  static void reload_php_fpm(const std::string& container);
  static void verify_app_healthy(const std::string& container);
  static void verify_spx_setup(const std::string& container);
  // Three requests for SPX to profile; failures are ignored.
  static void try_warmup_request(const std::string& domain, const std::string& container);
};

}  // namespace harvoke::profiling
