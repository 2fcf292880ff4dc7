// A Laravel app container on a real engine, re-created around it: a changed asset address is
// applied on the same host port, and SPX profiling (which the stand-in images cannot install) is
// undone after a failed enable, restored with the overlay mounted at the next start (whose query
// listener logs each request's SQL), and disabled.
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "docker.h"
#include "environment.h"
#include "environment_log.h"
#include "install_log.h"
#include "json_form.h"
#include "profiling.h"
#include "profiling_overlay.h"
#include "support/engine.h"
#include "text.h"

namespace harvoke::environment {
namespace {

namespace fs = std::filesystem;
using docker::DockerManager;
using profiling::ProfilingManager;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace testing::engine;

constexpr const char* kOverlayMarker = "// harvoke:profiling:overlay:v5";

class LaravelAppTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped()) return;
    auto record = project_on("E2E App", app_.path(), models::ProjectStack::Laravel);
    record.database = models::DatabaseType::Sqlite;
    record.cache = models::CacheType::File;
    record.queue = models::QueueType::None;
    project_ = track(record);
    container_ = DockerManager::prefix(project_) + "-app";
  }

  void start() {
    const auto started = EnvironmentManager::start(project_, false);
    ASSERT_EQ(started.status, models::ProjectStatus::Running)
        << started.message.value_or("") << "\n" << text::join(environment_log::EnvironmentLog::tail(60), "\n");
  }

  std::string container_id() { return DockerManager::run_success({"inspect", "-f", "{{.Id}}", container_}); }
  // What the app inside the container boots from.
  std::string container_bootstrap() { return DockerManager::exec(container_, {"cat", "bootstrap/app.php"}).stdout_text(); }
  bool switch_present() { return DockerManager::exec(container_, {"test", "-f", profiling::kQueryLogSwitch}).success(); }
  // The lines of the query log in the container (none before the first query).
  std::vector<std::string> query_log_lines() {
    const std::string script = text::format("cat {} 2>/dev/null || true", {profiling::kQueryLog});
    return text::split_lines(DockerManager::exec(container_, {"sh", "-c", script}).stdout_text());
  }
  // The page of a container that was just re-created, once it answers.
  HttpResponse page(uint16_t port) {
    DockerManager::wait_for_port(container_, 8080, 60);
    return http_get(port, "localhost");
  }

  FixtureCopy app_{"laravel-app"};
  models::Project project_;
  std::string container_;
};

TEST_F(LaravelAppTest, AppAddressAndProfilingRecreateTheContainerOnItsPort) {
  ASSERT_NO_FATAL_FAILURE(start());
  const uint16_t port = DockerManager::app_host_port(project_);
  const std::string first_id = container_id();

  // The address the container has is the one wanted: nothing is re-created.
  EnvironmentManager::apply_app_url(project_);
  EXPECT_EQ(container_id(), first_id);

  // APP_URL of .env does not name the app's address: a new one re-creates nothing. A user's
  // ASSET_URL reaches the app through a new container on the same port.
  const fs::path env_file = app_.path() / ".env";
  const std::string env = testing::read_file(env_file);
  std::ofstream(env_file, std::ios::trunc) << text::replace_all(env, "APP_URL=http://localhost\n",
                                                                 "APP_URL=http://renamed.test\n");
  EnvironmentManager::apply_app_url(project_);
  EXPECT_EQ(container_id(), first_id);
  std::ofstream(env_file, std::ios::app) << "ASSET_URL=http://cdn.test\n";
  EnvironmentManager::apply_app_url(project_);
  EXPECT_NE(container_id(), first_id);
  EXPECT_EQ(DockerManager::app_host_port(project_), port);
  const std::string address = "http://localhost:" + std::to_string(port);
  EXPECT_THAT(page(port).body, HasSubstr("APP_URL: " + address));
  EXPECT_EQ(install_log::InstallLog::tail(1),
            std::vector<std::string>{"[env] App container restarted with APP_URL=" + address +
                                     " ASSET_URL=http://cdn.test (Docker -e, .env unchanged)"});

  const auto off = ProfilingManager::build_status(project_);
  EXPECT_FALSE(off.installed);
  EXPECT_EQ(off.app_url, std::nullopt);
  EXPECT_EQ(off.warning, std::nullopt);

  // Enabling stops where the image has no SPX, and leaves everything as it was.
  try {
    ProfilingManager::enable(project_);
    ADD_FAILURE() << "the stand-in image has no SPX";
  } catch (const Error& error) {
    EXPECT_THAT(error.message(), ::testing::StartsWith("Could not install the SPX PHP extension in the app container."));
  }
  EXPECT_FALSE(fs::exists(profiling_overlay::host_marker_path(project_)));
  EXPECT_FALSE(fs::exists(app_.path() / ".harvoke" / "profiling-overlay"));
  EXPECT_EQ(page(port).status, 200);
  EXPECT_FALSE(ProfilingManager::spx_config_present(container_));
  EXPECT_FALSE(switch_present());
  EXPECT_THAT(container_bootstrap(), Not(HasSubstr(kOverlayMarker)));

  // Profiling left on: the next start mounts the overlay over the app's bootstrap file and
  // writes the configuration and the logging switch again.
  profiling_overlay::activate(project_);
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_THAT(container_bootstrap(), HasSubstr(kOverlayMarker));
  EXPECT_THAT(testing::read_file(app_.path() / "bootstrap" / "app.php"), Not(HasSubstr(kOverlayMarker)));
  EXPECT_TRUE(ProfilingManager::spx_config_present(container_));
  EXPECT_TRUE(switch_present());

  // The overlay's query listener runs: each request's statements land in the query log, numbered
  // in order under the request's own id.
  const std::size_t logged_before = query_log_lines().size();
  EXPECT_EQ(http_get(port, "localhost").status, 200);
  EXPECT_EQ(http_get(port, "e2e.test", "/users?page=2").status, 200);
  const auto lines = query_log_lines();
  ASSERT_EQ(lines.size(), logged_before + 4) << text::join(lines, "\n");
  std::vector<Json> logged;
  for (std::size_t i = logged_before; i < lines.size(); ++i) logged.push_back(Json::parse(lines[i]));
  const struct {
    std::string sql;
    Json bindings;
    int seq;
    std::string uri;
    std::string host;
  } kLogged[] = {{"SELECT 1", Json::array(), 1, "/", "localhost"},
                 {"SELECT ? AS greeting", {"fixture"}, 2, "/", "localhost"},
                 {"SELECT 1", Json::array(), 1, "/users?page=2", "e2e.test"},
                 {"SELECT ? AS greeting", {"fixture"}, 2, "/users?page=2", "e2e.test"}};
  for (std::size_t i = 0; i < logged.size(); ++i) {
    EXPECT_EQ(logged[i]["sql"], kLogged[i].sql) << i;
    EXPECT_EQ(logged[i]["bindings"], kLogged[i].bindings) << i;
    EXPECT_EQ(logged[i]["seq"], kLogged[i].seq) << i;
    EXPECT_EQ(logged[i]["uri"], kLogged[i].uri) << i;
    EXPECT_EQ(logged[i]["host"], kLogged[i].host) << i;
    EXPECT_EQ(logged[i]["method"], "GET") << i;
    EXPECT_EQ(logged[i]["connection"], "sqlite") << i;
  }
  EXPECT_THAT(logged[0]["rid"].get<std::string>(), ::testing::MatchesRegex("[0-9a-f]{16}"));
  EXPECT_EQ(logged[1]["rid"], logged[0]["rid"]);
  EXPECT_EQ(logged[3]["rid"], logged[2]["rid"]);
  EXPECT_NE(logged[2]["rid"], logged[0]["rid"]);
  // The program reads the log newest first.
  const auto parsed = ProfilingManager::parse_query_log(text::join(lines, "\n"));
  ASSERT_EQ(parsed.size(), lines.size());
  EXPECT_EQ(parsed[0].uri, "/users?page=2");
  EXPECT_EQ(parsed[0].seq, 2u);
  EXPECT_EQ(parsed[0].bindings, std::vector<std::string>{"fixture"});
  EXPECT_FALSE(ProfilingManager::build_status(project_).installed);  // PHP has no SPX loaded
  EXPECT_TRUE(ProfilingManager::list_reports(project_).empty());
  EXPECT_TRUE(ProfilingManager::list_queries(project_).empty());

  // The container steps that a working SPX would reach: the health request through the
  // overlay, the setup checks, and the report script over report files the way SPX leaves them.
  EXPECT_NO_THROW(ProfilingManager::verify_app_healthy(container_));
  try {
    ProfilingManager::verify_spx_setup(container_);
    ADD_FAILURE() << "the stand-in image has no SPX";
  } catch (const Error& error) {
    EXPECT_EQ(error.message(), "SPX PHP extension is not loaded in the app container.");
  }
  ProfilingManager::exec_container_root(
      container_,
      "printf '%s' '{\"key\":\"spx-full-1\",\"exec_ts\":7,\"http_method\":\"GET\",\"http_request_uri\":\"/users\","
      "\"http_host\":\"e2e.test\",\"wall_time_ms\":2500,\"cli\":0}' > /tmp/spx/spx-full-1.json && "
      "printf '%s' '{\"key\":\"spx-full-2\",\"exec_ts\":9,\"cli\":1}' > /tmp/spx/spx-full-2.json");
  const auto reports = ProfilingManager::load_reports_from_container(container_);
  ASSERT_EQ(reports.size(), 1u);  // the command-line run is not a web request
  EXPECT_EQ(reports[0].key, "spx-full-1");
  EXPECT_EQ(reports[0].http_request_uri, "/users");
  EXPECT_EQ(reports[0].wall_time_ms, 3u);

  const auto disabled = ProfilingManager::disable(project_);
  EXPECT_FALSE(disabled.installed);
  EXPECT_FALSE(fs::exists(profiling_overlay::host_marker_path(project_)));
  EXPECT_FALSE(ProfilingManager::spx_config_present(container_));
  EXPECT_THAT(container_bootstrap(), Not(HasSubstr(kOverlayMarker)));
  EXPECT_EQ(http_get(port, "localhost").status, 200);

  EXPECT_EQ(EnvironmentManager::stop(project_).status, models::ProjectStatus::Stopped);
  EXPECT_THAT(engine_objects(project_).containers, ::testing::IsEmpty());
}

}  // namespace
}  // namespace harvoke::environment
