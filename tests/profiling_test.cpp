/*
 * Runs the profiling steps against a scripted docker command and a fake sleeper, then compares the
 * exact argument lists, error texts and files they leave behind. The fixture gives each test a
 * fresh project folder and fresh fakes; a test first scripts docker's replies, then calls
 * ProfilingManager, then reads the recorded calls. The shell scripts are spelled out in full as
 * constants, so changing a script in the code under test means changing its copy here. Some
 * replies are limited to a number of calls, which lets one command answer differently as a test
 * goes on.
 */
#include "profiling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "db.h"
#include "error.h"
#include "profiling_overlay.h"
#include "support/brew_locations.h"
#include "support/error_of.h"
#include "support/fake_sleeper.h"
#include "support/fake_tools.h"
#include "support/temp_dir.h"

namespace harvoke::profiling {
namespace {

using testing::error_of;

using testing::Args;
using testing::FakeReply;
using Calls = std::vector<Args>;

// The container name that follows from the project name "Shop" set in the fixture.
const std::string kApp = "harvoke-shop-app";
const std::string kLoaded = R"(php -r 'echo extension_loaded("spx") ? "yes" : "no";')";
// Both outcomes exit with 0, so the answer is in the printed word and not in the exit code.
const std::string kConfigTest = "test -f /usr/local/etc/php/conf.d/zz-harvoke-spx.ini && echo yes || echo no";
const std::string kSwitchTest = "test -f /usr/local/share/harvoke/enabled && echo yes || echo no";
// With -f, curl prints the status code of an HTTP error and still exits with a failure, so the
// fallback is appended to it: a 404 prints "404" and then "000", giving "404000".
const std::string kHealth =
    "curl -sf -o /dev/null -w '%{http_code}' --max-time 8 http://127.0.0.1:8080/ 2>/dev/null || echo 000";
// The chain prints ok only after creating and removing a file has worked, so a directory that
// exists but refuses writes does not pass.
const std::string kWriteTest =
    "mkdir -p /tmp/spx && touch /tmp/spx/.harvoke-write-test && rm /tmp/spx/.harvoke-write-test && echo ok";
const std::string kStaleFiles =
    "\nrm -f /usr/local/etc/php/conf.d/docker-php-ext-spx.ini\n"
    "rm -f /usr/local/lib/php/extensions/*/spx.so 2>/dev/null || true\n";
// Removes both the SPX configuration and the switch file, then empties the data directory but
// keeps the directory itself.
const std::string kDisableScript =
    "rm -f /usr/local/etc/php/conf.d/zz-harvoke-spx.ini /usr/local/share/harvoke/enabled\n"
    "mkdir -p /tmp/spx\nrm -rf /tmp/spx/*\n";
// The web server's user differs between images, so the script tries www-data, then nginx, and goes
// on if neither exists; the chmod opens the directory in either case. Old profiles are deleted
// before the configuration is written. printf repeats its format for each argument, which puts
// every setting on a line of its own.
const std::string kEnableScript =
    "mkdir -p /usr/local/share/harvoke /tmp/spx\n"
    "touch /usr/local/share/harvoke/enabled\n"
    "chown -R www-data:www-data /tmp/spx 2>/dev/null || chown -R nginx:nginx /tmp/spx 2>/dev/null || true\n"
    "chmod 0777 /tmp/spx\n"
    "mkdir -p /tmp/spx\n"
    "rm -rf /tmp/spx/*\n"
    "\n"
    "printf '%s\\n' '; Managed by Harvoke \u2014 profiles all HTTP requests automatically.' 'spx.http_enabled=1' "
    "'spx.http_key=\"qzj\"' "
    "'spx.http_ip_whitelist=\"127.0.0.1,::1,172.16.0.0/12,192.168.0.0/16,10.0.0.0/8\"' "
    "'spx.http_profiling_enabled=1' 'spx.http_profiling_auto_start=1' 'spx.http_profiling_metrics=wt,zm,ct' "
    "'spx.data_dir=\"/tmp/spx\"' > /usr/local/etc/php/conf.d/zz-harvoke-spx.ini\n";
// PHP reads its ini files at startup, so a changed configuration needs this reload to take effect.
// Each way of restarting php-fpm is guarded or ends in "|| true", so a container without
// supervisor or s6 gets through the script, and the final sleep leaves php-fpm a moment to come
// back.
const std::string kReload =
    "\nif command -v supervisorctl >/dev/null 2>&1; then\n"
    "  supervisorctl restart php-fpm 2>/dev/null || supervisorctl restart php-fpm8 2>/dev/null || true\n"
    "fi\n"
    "pkill -USR2 -x php-fpm 2>/dev/null || true\n"
    "if command -v s6-svc >/dev/null 2>&1 && [ -d /run/service/php-fpm ]; then\n"
    "  s6-svc -r /run/service/php-fpm 2>/dev/null || true\n"
    "fi\n"
    "sleep 1\n";

constexpr const char* kBootstrap =
    "<?php\n\nuse Illuminate\\Foundation\\Application;\n\n"
    "return Application::configure(basePath: dirname(__DIR__))\n    ->create();\n";

// The script is argument 4 here and argument 6 in root_script, where "-u root" comes before it;
// tests below pick it out by those positions.
Args user_script(const std::string& script) { return {"exec", kApp, "sh", "-c", script}; }
Args root_script(const std::string& script) { return {"exec", "-u", "root", kApp, "sh", "-c", script}; }
const Args kAppRunning{"inspect", "-f", "{{.State.Running}}", kApp};

// The constructor body can already use folder_ although it is declared further down, because
// members are built before the body runs.
class ProfilingTest : public ::testing::Test {
 protected:
  ProfilingTest() {
    project_.name = "Shop";
    project_.path = folder_.path().string();
    project_.domain = "shop.test";
    folder_.write("bootstrap/app.php", kBootstrap);
  }
  Calls docker_calls() const { return fakes_.args("docker"); }
  // Compares whole argument lists, so a script that differs by one character does not count as
  // called.
  bool called(const Args& args) const {
    const auto calls = docker_calls();
    return std::find(calls.begin(), calls.end(), args) != calls.end();
  }
  // The app container runs, published on port 49153.
  void app_running() {
    fakes_.on("docker", kAppRunning, {.out = "true\n"});
    fakes_.on("docker", {"port", kApp, "8080"}, {.out = "0.0.0.0:49153\n"});
  }
  // A running app container with SPX loaded and configured.
  void spx_ready() {
    app_running();
    fakes_.on("docker", user_script(kLoaded), {.out = "yes"});
    fakes_.on("docker", user_script(kConfigTest), {.out = "yes\n"});
  }
  // Writes the same file that host_marker_path names; it lies in the project folder, not in the
  // container.
  void marker_on() { folder_.write(".harvoke/profiling-enabled", "1"); }

  testing::TempHome home_;
  testing::TempDir folder_;
  testing::FakeTools fakes_{{"docker"}};
  testing::ScopedBrewLocations no_brew_;
  // Records the requested pauses, which the tests count afterwards.
  testing::FakeSleeper sleeper_;
  models::Project project_;
};

// Runs one step per row and compares the complete list of docker calls, so an extra or reordered
// call fails as well as a wrong one. The warm-up row passes a host name with a quote in it: left
// in, that quote would end the single-quoted header in the shell command, so sh'op.test has to
// arrive as shop.test.
TEST_F(ProfilingTest, StepArgumentLists) {
  struct Row {
    std::string what;
    std::function<void()> step;
    Calls expected;
  };
  const std::string report_script_start = "php -r '$dir = \"/tmp/spx\"; $rows = [];";
  const std::vector<Row> rows = {
      {"extension check", [] { ProfilingManager::spx_extension_loaded(kApp); }, {user_script(kLoaded)}},
      {"configuration check", [] { ProfilingManager::spx_config_present(kApp); }, {user_script(kConfigTest)}},
      {"enable configuration", [] { ProfilingManager::write_spx_config(kApp, true); }, {root_script(kEnableScript)}},
      {"disable configuration", [] { ProfilingManager::write_spx_config(kApp, false); }, {root_script(kDisableScript)}},
      {"php-fpm reload", [] { ProfilingManager::reload_php_fpm(kApp); }, {root_script(kReload)}},
      {"health check", [] { ProfilingManager::verify_app_healthy(kApp); }, {user_script(kHealth)}},
      {"warm-up without quotes in the Host header",
       [] { ProfilingManager::try_warmup_request("sh'op.test", kApp); },
       Calls(3, user_script("curl -s -o /dev/null --max-time 8 -H 'Host: shop.test' http://127.0.0.1:8080/ "
                            ">/dev/null 2>&1 || true"))},
      {"query log", [this] { marker_on(); ProfilingManager::list_queries(project_); },
       {kAppRunning, user_script(kConfigTest), user_script(kLoaded), kAppRunning,
        user_script("test -f /tmp/spx/queries.jsonl && cat /tmp/spx/queries.jsonl || true")}},
  };
  spx_ready();
  fakes_.on("docker", user_script(kHealth), {.out = "200"});
  for (const auto& row : rows) {
    // Clears only the recorded calls; the scripted replies go on answering the later rows.
    fakes_.clear_calls();
    row.step();
    EXPECT_EQ(docker_calls(), row.expected) << row.what;
  }
  // All the pauses come from the warm-up row: three attempts with 400 ms after each, the last
  // included, which makes 1.2 seconds. No other step in the table waits.
  EXPECT_EQ(sleeper_.pauses(), std::vector<std::chrono::milliseconds>(3, std::chrono::milliseconds(400)));

  fakes_.clear_calls();
  ProfilingManager::load_reports_from_container(kApp);
  const auto calls = docker_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0][4].starts_with(report_script_start)) << calls[0][4];
  // The two quotes are the ones around the PHP code. A third inside it would end the shell
  // argument early, so the PHP has to do without single quotes.
  EXPECT_EQ(std::count(calls[0][4].begin(), calls[0][4].end(), '\''), 2);
}

// The call is given no key, so the value must come from the stored setting. A single quote within
// a shell argument is written as '\'' (close, escaped quote, reopen), which turns it's into
// it'\''s.
TEST_F(ProfilingTest, SpxKeyComesFromTheSettings) {
  auto database = db::Database::open();
  database.set_setting("spx_key", "it's \"secret\"");
  ProfilingManager::write_spx_config(kApp, true);
  EXPECT_TRUE(docker_calls().at(0).at(6).find(R"( 'spx.http_key="it'\''s "secret""' )") != std::string::npos);
}

TEST_F(ProfilingTest, CommandOutputJoinsTheStreams) {
  // Each stream is trimmed first, and the newline between them appears only when both still hold
  // text; the last case is left with nothing.
  const std::vector<std::pair<process::Output, std::string>> cases = {
      {{0, " out \n", ""}, "out"},
      {{0, "", " err\n"}, "err"},
      {{1, "out\n", "err\n"}, "out\nerr"},
      {{0, "\n", "\t"}, ""},
  };
  for (const auto& [output, text] : cases) EXPECT_EQ(ProfilingManager::command_output(output).text, text);
  EXPECT_FALSE(ProfilingManager::command_output({1, "", ""}).success);

  // PHP that answers on its error stream still counts.
  fakes_.on("docker", user_script(kLoaded), {.err = "yes\n"});
  EXPECT_TRUE(ProfilingManager::spx_extension_loaded(kApp));
  // A failing root script without output fails with an empty message.
  fakes_.on("docker", root_script("false"), {.exit_code = 1});
  // error_of answers "(no error)" when nothing is thrown, so the empty string here does prove a
  // failure.
  EXPECT_EQ(error_of([] { ProfilingManager::exec_container_root(kApp, "false"); }), "");
}

// Only the answer 200 passes. Output that holds some other code is quoted in the message as it
// came, while a command that fails without output gets the general message. The text speaks of a
// restored environment, but this check makes just its one docker call; the cleanup belongs to
// enable.
TEST_F(ProfilingTest, HealthCheck) {
  const std::vector<std::pair<FakeReply, std::string>> cases = {
      {{.out = "200"}, "(no error)"},
      {{.out = "502"}, "Profiling broke the app container (HTTP 502). The environment was restored."},
      {{.out = "000\n"}, "Profiling broke the app container (HTTP 000). The environment was restored."},
      {{.out = "404000\n"}, "Profiling broke the app container (HTTP 404000). The environment was restored."},
      {{.exit_code = 126}, "App health check failed after enabling profiling."},
  };
  for (const auto& [reply, message] : cases) {
    // One use per reply, since every case scripts the same command.
    fakes_.on("docker", user_script(kHealth), reply, 1);
    EXPECT_EQ(error_of([] { ProfilingManager::verify_app_healthy(kApp); }), message);
  }
}

// The checks run in the order extension, configuration, write access, and the first failure ends
// them. Each stage is therefore made to fail once and then to pass before the next one can be
// reached.
TEST_F(ProfilingTest, SpxSetupChecks) {
  fakes_.on("docker", user_script(kLoaded), {.out = "no"}, 1);
  EXPECT_EQ(error_of([] { ProfilingManager::verify_spx_setup(kApp); }), "SPX PHP extension is not loaded in the app container.");
  fakes_.on("docker", user_script(kLoaded), {.out = "yes"});
  fakes_.on("docker", user_script(kConfigTest), {.out = "no"}, 1);
  EXPECT_EQ(error_of([] { ProfilingManager::verify_spx_setup(kApp); }), "SPX configuration was not written to the app container.");
  fakes_.on("docker", user_script(kConfigTest), {.out = "yes"});
  fakes_.on("docker", user_script(kWriteTest), {.err = "touch: Permission denied", .exit_code = 1}, 1);
  EXPECT_EQ(error_of([] { ProfilingManager::verify_spx_setup(kApp); }),
            "SPX data directory /tmp/spx is not writable in the app container.");
  fakes_.on("docker", user_script(kWriteTest), {.out = "ok"});
  EXPECT_EQ(error_of([] { ProfilingManager::verify_spx_setup(kApp); }), "(no error)");
}

TEST_F(ProfilingTest, ExtensionInstallRetriesFromSourceAfterStaleFiles) {
  const Args first = root_script("MAKEFLAGS=-j1 install-php-extensions spx 2>&1");
  const Args second = root_script("MAKEFLAGS=-j1 install-php-extensions NoiseByNorthwest/php-spx 2>&1");
  // Three answers for three checks: before any install, after the first attempt and after the
  // second.
  fakes_.on("docker", user_script(kLoaded), {.out = "no"}, 3);
  // This attempt exits with 0 and claims success, yet the second one still follows, because only
  // the extension check decides whether an install worked.
  fakes_.on("docker", first, {.out = "SPX is Already Installed"});
  fakes_.on("docker", second, {.out = "ALREADY INSTALLED", .err = "make: *** Error 2", .exit_code = 1});
  EXPECT_EQ(error_of([] { ProfilingManager::ensure_spx_extension(kApp); }),
            "Could not install the SPX PHP extension in the app container. ALREADY INSTALLED\nmake: *** Error 2");
  // Stale files are removed before each attempt and once more after the last failure, so no
  // leftover ini file or library stays in the container.
  EXPECT_EQ(docker_calls(), (Calls{user_script(kLoaded), root_script(kStaleFiles), first, user_script(kLoaded),
                                   root_script(kStaleFiles), second, user_script(kLoaded), root_script(kStaleFiles)}));

  fakes_.clear_calls();
  fakes_.on("docker", user_script(kLoaded), {.out = "yes"});
  ProfilingManager::ensure_spx_extension(kApp);
  // An extension that is already loaded costs the check and nothing else.
  EXPECT_EQ(docker_calls().size(), 1u);
}

// The stack is checked before docker is called or the project folder is written to. Disabling such
// a project is no error: it answers a status and leaves the container's configuration alone.
TEST_F(ProfilingTest, OnlyLaravelProjectsAreProfiled) {
  project_.stack = models::ProjectStack::Javascript;
  EXPECT_EQ(error_of([this] { ProfilingManager::enable(project_); }), "Profiling is only available for Laravel projects.");
  EXPECT_TRUE(docker_calls().empty());
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / ".harvoke"));

  const auto status = ProfilingManager::disable(project_);
  EXPECT_FALSE(status.installed);
  EXPECT_FALSE(called(root_script(kDisableScript)));
}

TEST_F(ProfilingTest, FailedHealthCheckUndoesEverything) {
  spx_ready();
  fakes_.on("docker", user_script(kHealth), {.out = "000"});
  EXPECT_EQ(error_of([this] { ProfilingManager::enable(project_); }),
            "Profiling broke the app container (HTTP 000). The environment was restored.");
  EXPECT_FALSE(std::filesystem::exists(profiling_overlay::host_marker_path(project_)));
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / ".harvoke/profiling-overlay"));

  // A copy of the recorded calls, which keeps the iterators below valid.
  const auto calls = docker_calls();
  const auto health = std::find(calls.begin(), calls.end(), user_script(kHealth));
  const auto cleanup = std::find(calls.begin(), calls.end(), root_script(kDisableScript));
  ASSERT_NE(cleanup, calls.end());
  // Also fails if the health check was never called, because its iterator would then be the end of
  // the list.
  EXPECT_LT(health, cleanup);
  // The container is created again after the cleanup.
  EXPECT_TRUE(std::any_of(cleanup, calls.end(), [](const Args& args) { return args.at(0) == "run"; }));
}

// The successful path. The scripted container delivers no queries or reports, so the status
// carries a hint in its warning field although nothing went wrong.
TEST_F(ProfilingTest, EnableWithoutRequestsYetSaysHowToFillTheReport) {
  spx_ready();
  fakes_.on("docker", user_script(kHealth), {.out = "200"});
  fakes_.on("docker", user_script(kWriteTest), {.out = "ok"});
  fakes_.on("docker", user_script(kSwitchTest), {.out = "yes"});
  const auto status = ProfilingManager::enable(project_);
  EXPECT_TRUE(status.installed);
  EXPECT_EQ(status.app_url, "http://localhost:49153");
  EXPECT_EQ(status.warning, "Profiling is active on shop.test. Browse the app \u2014 requests appear as you use it.");
  EXPECT_EQ(testing::read_file(profiling_overlay::host_marker_path(project_)), "1");
  EXPECT_TRUE(called(root_script(kEnableScript)));
  // These are the pauses of the three warm-up requests.
  EXPECT_EQ(sleeper_.pauses().size(), 3u);
}

TEST_F(ProfilingTest, Status) {
  app_running();
  // Answers one call only, so that the second half of the test can find the configuration in
  // place.
  fakes_.on("docker", user_script(kConfigTest), {.out = "no"}, 1);
  auto status = ProfilingManager::build_status(project_);
  EXPECT_FALSE(status.installed);
  EXPECT_EQ(status.app_url, std::nullopt);
  EXPECT_EQ(status.warning, std::nullopt);
  // Without the configuration the answer is settled, and the extension is not asked for.
  EXPECT_FALSE(called(user_script(kLoaded)));

  spx_ready();
  marker_on();
  // Everything else is in place, so the missing switch file alone causes the warning; installed
  // stays true.
  fakes_.on("docker", user_script(kSwitchTest), {.out = "no"});
  status = ProfilingManager::build_status(project_);
  EXPECT_TRUE(status.installed);
  EXPECT_EQ(status.warning, "SQL query logging is not active. Disable and enable profiling again.");
}

// The first two rounds each lack one condition, the stack or the marker, and docker is not called
// at all. In the third every root script fails, yet nothing is thrown and the remaining steps
// still run.
TEST_F(ProfilingTest, RestoreOnlyForLaravelWithTheMarkerAndPastFailures) {
  project_.stack = models::ProjectStack::Javascript;
  marker_on();
  ProfilingManager::restore_after_app_start(project_);
  EXPECT_TRUE(docker_calls().empty());

  project_.stack = models::ProjectStack::Laravel;
  std::filesystem::remove(profiling_overlay::host_marker_path(project_));
  ProfilingManager::restore_after_app_start(project_);
  EXPECT_TRUE(docker_calls().empty());

  marker_on();
  app_running();
  fakes_.on("docker", user_script(kLoaded), {.out = "no"});
  // The list stops before the script and so covers every root script.
  fakes_.on("docker", {"exec", "-u", "root", kApp, "sh", "-c"}, {.err = "build failed", .exit_code = 1});
  ProfilingManager::restore_after_app_start(project_);
  const auto calls = docker_calls();
  // Guards the size() - 2 below, which would wrap around on a shorter list.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2], root_script(kEnableScript));
  EXPECT_EQ(calls.back(), root_script(kReload));
  EXPECT_TRUE(std::filesystem::exists(profiling_overlay::overlay_file_path(project_)));
}

// The marker says on, but the container does not report that it runs. Each list asks that one
// question and stops there, without an error.
TEST_F(ProfilingTest, ListsAreEmptyWhileProfilingIsOff) {
  marker_on();
  EXPECT_TRUE(ProfilingManager::list_queries(project_).empty());
  EXPECT_TRUE(ProfilingManager::list_reports(project_).empty());
  EXPECT_EQ(docker_calls(), (Calls{kAppRunning, kAppRunning}));
}

}  // namespace
}  // namespace harvoke::profiling
