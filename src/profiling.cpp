/*
 * Turns the SPX profiler on and off in a Laravel project's app container and reads back what it
 * recorded. Enabling activates the overlay, recreates the container, installs the extension,
 * writes its configuration and then verifies the result; a failure in those steps is undone and
 * rethrown. No state is kept here: whether profiling is on is worked out on each call from the
 * container's files, from PHP itself and from a marker on the host. Order matters, since the
 * overlay has to change before the container is started again and PHP-FPM has to be reloaded after
 * its configuration changes.
 */
#include "profiling.h"

#include <chrono>
#include <exception>
#include <optional>

#include "app_url.h"
#include "dev_settings.h"
#include "docker.h"
#include "error.h"
#include "profiling_overlay.h"
#include "sleeper.h"
#include "stacks/laravel.h"
#include "text.h"

namespace harvoke::profiling {

namespace {

using docker::DockerManager;
using stacks::laravel::app_container_name;

// Where install-php-extensions builds SPX from when the "spx" package does not install.
constexpr const char* kSpxSourceRepository = "NoiseByNorthwest/php-spx";
// recreate_app_container waits on this port, while the curl commands further down spell 8080 in
// their own text: change them together.
constexpr uint16_t kAppPort = 8080;

// Every enable and restore starts from an empty data folder.
constexpr const char* kResetDataDir = "mkdir -p /tmp/spx\nrm -rf /tmp/spx/*\n";

// Removes both the ini file and the built library, in whichever extension folder it lies. The
// script succeeds when neither is there.
constexpr const char* kStaleExtensionScript =
    "\n"
    "rm -f /usr/local/etc/php/conf.d/docker-php-ext-spx.ini\n"
    "rm -f /usr/local/lib/php/extensions/*/spx.so 2>/dev/null || true\n";

// pkill comes with procps, which the PHP images carry (they have no killall).
constexpr const char* kReloadScript =
    "\n"
    "if command -v supervisorctl >/dev/null 2>&1; then\n"
    "  supervisorctl restart php-fpm 2>/dev/null || supervisorctl restart php-fpm8 2>/dev/null || true\n"
    "fi\n"
    "pkill -USR2 -x php-fpm 2>/dev/null || true\n"
    "if command -v s6-svc >/dev/null 2>&1 && [ -d /run/service/php-fpm ]; then\n"
    "  s6-svc -r /run/service/php-fpm 2>/dev/null || true\n"
    "fi\n"
    "sleep 1\n";

constexpr const char* kSwitchMissingWarning = "SQL query logging is not active. Disable and enable profiling again.";

bool is_laravel(const models::Project& project) { return project.stack == models::ProjectStack::Laravel; }

// Runs `step`, dropping whatever it throws: for the steps whose failure changes nothing.
template <class Step>
void ignoring_failure(Step&& step) {
  // Drops only what derives from std::exception; anything else thrown still passes through.
  try {
    step();
  } catch (const std::exception&) {
  }
}

// "test -f PATH && echo yes || echo no" answered yes.
bool file_present(const std::string& container, const std::string& path) {
  // The script exits 0 for either answer, so `success` tells whether the exec worked and the text
  // tells whether the file exists. A failed exec counts as "not there". The path goes in unquoted,
  // so it must hold no spaces or shell characters.
  const auto output =
      ProfilingManager::exec_container_output(container, "test -f " + path + " && echo yes || echo no");
  return output.success && text::contains(output.text, "yes");
}

// The configuration file, one single-quoted word per line, so the SPX key setting stays text.
std::string spx_config_command(const std::string& spx_key) {
  const std::vector<std::string> lines = {
      "; Managed by Harvoke \u2014 profiles all HTTP requests automatically.",
      "spx.http_enabled=1",
      "spx.http_key=\"" + spx_key + "\"",
      "spx.http_ip_whitelist=\"127.0.0.1,::1,172.16.0.0/12,192.168.0.0/16,10.0.0.0/8\"",
      "spx.http_profiling_enabled=1",
      "spx.http_profiling_auto_start=1",
      "spx.http_profiling_metrics=wt,zm,ct",
      "spx.data_dir=\"/tmp/spx\"",
  };
  // printf repeats its format until the arguments run out, so lines a and b, passed as 'a' 'b',
  // come out on two lines. A % or backslash in the key is printed as it is, because the key is an
  // argument and not the format.
  std::string command = "printf '%s\\n'";
  for (const auto& line : lines) command += " " + text::shell_quote(line);
  // The redirection replaces the file, so enabling twice does not double the settings. This is
  // also the last command of write_spx_config's script, so its exit status is the one
  // exec_container_root judges.
  return command + " > " + kSpxConfigFile + "\n";
}

// The result serves for its text, with error output merged in; ensure_spx_extension asks PHP
// whether the install worked instead of trusting the exit code.
CommandOutput install_spx(const std::string& container, const std::string& package) {
  return ProfilingManager::command_output(
      DockerManager::exec_as_root(container, {"sh", "-c", "MAKEFLAGS=-j1 install-php-extensions " + package + " 2>&1"}));
}

void remove_stale_extension_files(const std::string& container) {
  ignoring_failure([&] { ProfilingManager::exec_container_root(container, kStaleExtensionScript); });
}

bool says_already_installed(const CommandOutput& attempt) {
  return text::contains(text::to_lower(attempt.text), "already installed");
}

// Leaves the project off: no configuration, no overlay, a container without the overlay.
void undo_enable(const models::Project& project) {
  // Takes the plain name because app_container would throw for a stopped container, and the steps
  // below must still run then.
  const std::string container = app_container_name(project);
  if (DockerManager::container_running(container)) {
    ignoring_failure([&] { ProfilingManager::write_spx_config(container, false); });
  }
  profiling_overlay::deactivate(project);
  ignoring_failure([&] { profiling_overlay::cleanup_legacy_host_hook(project); });
  // Comes after deactivate, so the app starts without the overlay. It does not wait for the port,
  // unlike recreate_app_container.
  ignoring_failure([&] { stacks::laravel::start_app(project); });
}

// The steps of enable that undo_enable takes back. Answers the app container.
std::string install_profiling(const models::Project& project) {
  profiling_overlay::activate(project);
  ProfilingManager::recreate_app_container(project);
  const std::string container = ProfilingManager::app_container(project);
  ProfilingManager::ensure_spx_extension(container);
  ProfilingManager::reload_php_fpm(container);
  ProfilingManager::write_spx_config(container, true);
  // The first reload picks up the extension; this one is needed for the running PHP-FPM to read
  // the configuration just written. The checks below come after it so that they meet the final
  // setup.
  ProfilingManager::reload_php_fpm(container);
  ProfilingManager::verify_app_healthy(container);
  ProfilingManager::verify_spx_setup(container);
  return container;
}

}  // namespace

// ---- Steps in the container ----

std::string ProfilingManager::app_container(const models::Project& project) {
  std::string name = app_container_name(project);
  if (!DockerManager::container_running(name)) throw Error("App container is not running. Start the environment first.");
  return name;
}

// Needs both the configuration and a loadable extension, so removing the configuration alone is
// enough to turn this false. A stopped container answers false here, where app_container throws.
bool ProfilingManager::spx_active(const models::Project& project) {
  const std::string container = app_container_name(project);
  if (!DockerManager::container_running(container)) return false;
  return spx_config_present(container) && spx_extension_loaded(container);
}

// Joins the two trimmed streams: "yes" on one and a notice on the other give "yes\nnotice". That
// is why callers search the text for their answer instead of comparing it whole.
CommandOutput ProfilingManager::command_output(const process::Output& output) {
  const std::string out = output.stdout_text();
  const std::string err = output.stderr_text();
  if (!out.empty() && !err.empty()) return {output.success(), out + "\n" + err};
  return {output.success(), out.empty() ? err : out};
}

// A script that fails is reported through `success`, whereas exec_container_root turns it into an
// Error carrying the output.
CommandOutput ProfilingManager::exec_container_output(const std::string& container, const std::string& script) {
  return command_output(DockerManager::exec(container, {"sh", "-c", script}));
}

void ProfilingManager::exec_container_root(const std::string& container, const std::string& script) {
  const CommandOutput output = command_output(DockerManager::exec_as_root(container, {"sh", "-c", script}));
  if (!output.success) throw Error(output.text);
}

bool ProfilingManager::spx_extension_loaded(const std::string& container) {
  // Starts a new PHP process, which reads the ini files as they are now. It can therefore say yes
  // before PHP-FPM has been reloaded.
  const auto output =
      exec_container_output(container, R"(php -r 'echo extension_loaded("spx") ? "yes" : "no";')");
  return output.success && text::contains(output.text, "yes");
}

bool ProfilingManager::spx_config_present(const std::string& container) {
  return file_present(container, kSpxConfigFile);
}

void ProfilingManager::ensure_spx_extension(const std::string& container) {
  if (spx_extension_loaded(container)) return;
  // PHP could not load the extension, so files left from an earlier attempt are of no use and
  // could make the installer believe its work is done.
  remove_stale_extension_files(container);
  // One make job: parallel builds of the extension exhaust small machines.
  const CommandOutput first = install_spx(container, "spx");
  if (spx_extension_loaded(container)) return;
  // Without this the second attempt could be skipped as "already installed" too, leaving the same
  // unusable files in place.
  if (says_already_installed(first)) remove_stale_extension_files(container);
  const CommandOutput second = install_spx(container, kSpxSourceRepository);
  if (spx_extension_loaded(container)) return;
  if (says_already_installed(second)) remove_stale_extension_files(container);
  // Carries only the second attempt's output; the first one's text is dropped.
  throw Error("Could not install the SPX PHP extension in the app container. " + second.text);
}

void ProfilingManager::write_spx_config(const std::string& container, bool enabled) {
  if (!enabled) {
    // Both rm commands accept missing files, so turning off what is already off is no error.
    exec_container_root(container, "rm -f " + std::string(kSpxConfigFile) + " " + kQueryLogSwitch + "\n" + kResetDataDir);
    return;
  }
  // The key is read at each call, so a changed setting takes effect with the next enable or
  // restore.
  const std::string script =
      "mkdir -p /usr/local/share/harvoke /tmp/spx\n"
      "touch " + std::string(kQueryLogSwitch) + "\n"
      "chown -R www-data:www-data /tmp/spx 2>/dev/null || chown -R nginx:nginx /tmp/spx 2>/dev/null || true\n"
      "chmod 0777 /tmp/spx\n" +
      kResetDataDir + "\n" + spx_config_command(dev_settings::read().spx_key);
  exec_container_root(container, script);
}

void ProfilingManager::reload_php_fpm(const std::string& container) {
  // Each way of reloading is tried and may fail without notice; enable relies on the verify steps
  // to find an app that did not come back.
  ignoring_failure([&] { exec_container_root(container, kReloadScript); });
}

void ProfilingManager::verify_app_healthy(const std::string& container) {
  // Traced through the script: 200 gives "200" and a redirect gives "302", since curl does not
  // follow it, and both pass. A 500 gives "500" followed by the fallback "000", and a refused
  // connection gives "000000"; both contain "000" and are rejected.
  const CommandOutput output = exec_container_output(
      container, "curl -sf -o /dev/null -w '%{http_code}' --max-time 8 http://127.0.0.1:8080/ 2>/dev/null || echo 000");
  if (!output.success) throw Error("App health check failed after enabling profiling.");
  // curl prints "000" when the request fails, and fails after printing a status of 400 or more.
  if (text::contains(output.text, "502") || text::contains(output.text, "000")) {
    throw Error("Profiling broke the app container (HTTP " + output.text + "). The environment was restored.");
  }
}

void ProfilingManager::verify_spx_setup(const std::string& container) {
  if (!spx_extension_loaded(container)) throw Error("SPX PHP extension is not loaded in the app container.");
  if (!spx_config_present(container)) throw Error("SPX configuration was not written to the app container.");
  // The commands are chained with &&, so "ok" appears only when the folder exists and a file could
  // be created and removed in it.
  const CommandOutput output = exec_container_output(
      container, "mkdir -p /tmp/spx && touch /tmp/spx/.harvoke-write-test && rm /tmp/spx/.harvoke-write-test && echo ok");
  if (!output.success || !text::contains(output.text, "ok")) {
    throw Error("SPX data directory /tmp/spx is not writable in the app container.");
  }
}

void ProfilingManager::try_warmup_request(const std::string& domain, const std::string& container) {
  // The request goes to the loopback address, so the Host header is what carries the project's
  // domain.
  const std::string host = "Host: " + text::replace_all(domain, "'", "");
  const std::string request = "curl -s -o /dev/null --max-time 8 -H " + text::shell_quote(host) +
                              " http://127.0.0.1:8080/ >/dev/null 2>&1 || true";
  // With 8 seconds at most per request and a 400 ms pause after each, three rounds can hold enable
  // up by about 25 seconds.
  for (int i = 0; i < 3; ++i) {
    ignoring_failure([&] { exec_container_output(container, request); });
    sleeper::sleep_for(std::chrono::milliseconds(400));
  }
}

// ---- Operations on a project ----

void ProfilingManager::recreate_app_container(const models::Project& project) {
  stacks::laravel::start_app(project);
  // app_container throws if the start left no running container, so the wait is not spent on one
  // that is down.
  DockerManager::wait_for_port(app_container(project), kAppPort, 90);
}

models::ProfilingStatus ProfilingManager::enable(const models::Project& project) {
  if (!is_laravel(project)) throw Error("Profiling is only available for Laravel projects.");
  // Stands outside the try: if it throws, nothing has been installed yet and there is nothing to
  // undo.
  profiling_overlay::cleanup_legacy_host_hook(project);
  std::string container;
  try {
    container = install_profiling(project);
  } catch (const std::exception&) {
    undo_enable(project);
    // Rethrows the failure that stopped the install, with its own type, once the undo has
    // finished.
    throw;
  }
  try_warmup_request(project.domain, container);

  models::ProfilingStatus status = build_status(project);
  if (status.installed && !status.warning) {
    std::vector<models::ProfilingReport> reports;
    // A failed load leaves the list empty, so it leads to the same "browse the app" notice as
    // having no reports yet.
    ignoring_failure([&] { reports = load_reports_from_container(container); });
    if (reports.empty()) {
      status.warning = "Profiling is active on " + project.domain + ". Browse the app \u2014 requests appear as you use it.";
    }
  }
  return status;
}

models::ProfilingStatus ProfilingManager::disable(const models::Project& project) {
  if (!is_laravel(project)) return build_status(project);
  profiling_overlay::cleanup_legacy_host_hook(project);
  const std::string container = app_container_name(project);
  if (DockerManager::container_running(container)) {
    ignoring_failure([&] { write_spx_config(container, false); });
  }
  // Has to precede the recreation, or the new container would start with the overlay still active.
  profiling_overlay::deactivate(project);
  // A failure here is not thrown; the status built next shows what state the container is really
  // in.
  ignoring_failure([&] { recreate_app_container(project); });
  return build_status(project);
}

models::ProfilingStatus ProfilingManager::build_status(const models::Project& project) {
  // Asking for the status may restore a bootstrap file an older release hooked.
  ignoring_failure([&] { profiling_overlay::cleanup_legacy_host_hook(project); });
  models::ProfilingStatus status;
  status.warning = profiling_overlay::legacy_hook_warning(project);
  try {
    status.installed = spx_active(project);
  } catch (const docker::EngineUnreachable&) {
    throw;  // an engine that does not answer tells nothing of profiling: not "off"
  } catch (const std::exception&) {
  }
  // With profiling off, the answer still carries the legacy hook's warning, if there is one, but
  // no app URL.
  if (!status.installed) return status;

  ignoring_failure([&] { status.app_url = app_url::local_app_url(project); });
  // The marker lives on the host and the switch inside the container, so one can be present
  // without the other. A legacy warning takes precedence, and a check that fails counts as
  // switched off.
  if (!status.warning && profiling_overlay::host_marker_is_file(project)) {
    bool switch_on = false;
    ignoring_failure([&] { switch_on = file_present(app_container(project), kQueryLogSwitch); });
    if (!switch_on) status.warning = kSwitchMissingWarning;
  }
  return status;
}

void ProfilingManager::restore_after_app_start(const models::Project& project) {
  if (!is_laravel(project) || !profiling_overlay::host_marker_is_file(project)) return;
  // The outer guard keeps a profiling problem from failing the app's start. The inner ones let the
  // later steps run after an earlier one failed: the configuration is written even when the
  // extension could not be installed.
  ignoring_failure([&] {
    const std::string container = app_container(project);
    profiling_overlay::activate(project);
    ignoring_failure([&] { ensure_spx_extension(container); });
    ignoring_failure([&] { write_spx_config(container, true); });
    reload_php_fpm(container);
  });
}

// ---- Reports and the query log ----

std::vector<models::ProfilingQuery> ProfilingManager::list_queries(const models::Project& project) {
  // A missing log is no failure: the script then prints nothing and exits 0, which ends in an
  // empty list below.
  if (!spx_active(project) || !profiling_overlay::host_marker_is_file(project)) return {};
  const CommandOutput output = exec_container_output(
      app_container(project), text::format("test -f {} && cat {} || true", {kQueryLog, kQueryLog}));
  if (!output.success || text::trim_view(output.text).empty()) return {};
  return parse_query_log(output.text);
}

std::vector<models::ProfilingReport> ProfilingManager::list_reports(const models::Project& project) {
  if (!spx_active(project)) return {};
  // Throws if the container stopped after the check above, instead of answering with an empty
  // list.
  return load_reports_from_container(app_container(project));
}

}  // namespace harvoke::profiling
