// Running environments while the engine under them stops and starts again, their containers left
// in place: while it is down every call says it cannot be reached; once it is back, whole
// environments and the router have come back by themselves, and a rebuild of one routed project
// keeps the other's domain served.
#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "docker.h"
#include "environment.h"
#include "environment_log.h"
#include "process.h"
#include "proxy.h"
#include "stacks/laravel.h"
#include "support/engine.h"
#include "support/hosts_file.h"
#include "text.h"

namespace harvoke::environment {
namespace {

using docker::DockerManager;
using ::testing::HasSubstr;
using namespace testing::engine;

const std::string kUnreachable = "Cannot connect to the Docker daemon";

// Runs the private engine's script with "stop" or "start", its containers kept.
void engine_script(const std::string& action) {
  const auto output = process::run({HARVOKE_ENGINE_SCRIPT, {action, "--keep-containers"}, {}});
  if (!output.success()) throw std::runtime_error("dockerd.sh " + action + " failed: " + output.stderr_text());
}

// Starts the engine again when a check between its stop and start ends the test early.
struct EngineBackOnExit {
  ~EngineBackOnExit() {
    try {
      engine_script("start");
    } catch (const std::exception& error) {
      ADD_FAILURE() << error.what();
    }
  }
};

// A container that runs, and is not between two runs under its restart policy.
bool runs_steadily(const std::string& name) {
  const auto output = DockerManager::run({"inspect", "-f", "{{.State.Running}} {{.State.Restarting}}", name});
  return output.success() && output.stdout_text() == "true false";
}

int status_of(uint16_t port, const std::string& host, const std::string& target) {
  try {
    return http_get(port, host, target).status;
  } catch (const std::exception&) {
    return 0;
  }
}

class EngineRestartTest : public RoutedEngineTest {
 protected:
  struct Site {
    models::Project project;
    std::string target;     // the page asked for
    std::string page_text;  // what its answer holds
  };

  static void start_routed(const models::Project& project) {
    const auto started = EnvironmentManager::start(project, true);
    ASSERT_EQ(started.status, models::ProjectStatus::Running)
        << started.message.value_or("") << "\n" << text::join(environment_log::EnvironmentLog::tail(60), "\n");
  }

  // Whether every container of the sites and the router runs steadily, and each site answers
  // 200 on its own published port and by its domain through the router.
  static bool all_served(const std::vector<Site>& sites) {
    if (!runs_steadily(proxy::kRouterContainer)) return false;
    for (const auto& site : sites) {
      for (const auto& name : engine_objects(site.project).containers) {
        if (!runs_steadily(name)) return false;
      }
      uint16_t port = 0;
      try {
        port = DockerManager::app_host_port(site.project);
      } catch (const Error&) {
        return false;
      }
      if (status_of(port, "localhost", site.target) != 200) return false;
      if (status_of(80, site.project.domain, site.target) != 200) return false;
    }
    return true;
  }

  // Waits, up to two minutes, until all_served holds; the engine's restart back-off of a worker
  // that met its database still starting takes a few seconds.
  static bool wait_until_served(const std::vector<Site>& sites) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!all_served(sites)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return true;
  }

  // Each container's state and the engine's reason when it could not start one, for a failure.
  static std::string containers_state(const std::vector<Site>& sites) {
    std::vector<std::string> names{proxy::kRouterContainer};
    for (const auto& site : sites) {
      for (auto& name : engine_objects(site.project).containers) names.push_back(std::move(name));
    }
    std::string state;
    for (const auto& name : names) {
      state += name + ": " +
               DockerManager::run({"inspect", "-f", "{{.State.Status}} {{.RestartCount}} {{.State.Error}}", name})
                   .stdout_text() +
               "\n";
    }
    return state;
  }

  static void expect_pages(const std::vector<Site>& sites) {
    for (const auto& site : sites) {
      const auto page = http_get(80, site.project.domain, site.target);
      EXPECT_EQ(page.status, 200) << site.project.domain << "\n" << page.body;
      EXPECT_THAT(page.body, HasSubstr(site.page_text));
      const auto status = EnvironmentManager::status(site.project);
      EXPECT_EQ(status.status, models::ProjectStatus::Running) << status.message.value_or("");
      EXPECT_EQ(status.health, models::EnvironmentHealth::Healthy) << status.message.value_or("");
    }
  }

  testing::ScopedHostsFile hosts_;
  testing::ScopedGrantingPkexec pkexec_;
};

TEST_F(EngineRestartTest, EnvironmentsComeBackWithTheEngineAndARebuildKeepsOtherDomains) {
  FixtureCopy laravel_app("laravel-app");
  FixtureCopy node_app("node-app");
  auto laravel_record = project_on("E2E Restart Laravel", laravel_app.path(), models::ProjectStack::Laravel);
  laravel_record.database = models::DatabaseType::Postgresql;
  laravel_record.cache = models::CacheType::Redis;
  laravel_record.queue = models::QueueType::Redis;
  laravel_record.use_hosts = true;
  auto node_record = project_on("E2E Restart Node", node_app.path(), models::ProjectStack::Javascript);
  node_record.use_hosts = true;
  const auto laravel = track(laravel_record);
  const auto node = track(node_record);
  const std::vector<Site> sites{{laravel, "/", "Database: pgsql connected"}, {node, "/routed", "GET /routed"}};

  ASSERT_NO_FATAL_FAILURE(start_routed(laravel));
  ASSERT_NO_FATAL_FAILURE(start_routed(node));
  ASSERT_TRUE(all_served(sites));
  const std::string worker = stacks::laravel::worker_container_name(laravel, 1);

  {
    const EngineBackOnExit back_on_exit;
    engine_script("stop");
    // No engine answers: said so, never taken for a missing or stopped container.
    const auto unreachable = [](const auto& call) {
      try {
        call();
      } catch (const std::exception& error) {
        return std::string(top_level_message(error));
      }
      return std::string("(no error)");
    };
    for (const auto target : {models::CommandTarget::App, models::CommandTarget::Queue}) {
      EXPECT_THAT(unreachable([&] { EnvironmentManager::exec_command(laravel, "pwd", target, false); }),
                  HasSubstr(kUnreachable));
    }
    EXPECT_THAT(unreachable([&] { EnvironmentManager::get_docker_logs(worker, 10); }), HasSubstr(kUnreachable));
    EXPECT_THAT(unreachable([&] { EnvironmentManager::get_logs(node, 10); }), HasSubstr(kUnreachable));
    EXPECT_THAT(unreachable([&] { EnvironmentManager::status(laravel); }), HasSubstr(kUnreachable));
  }

  // Nothing in Harvoke acts: the engine brings both environments and the router back.
  EXPECT_TRUE(wait_until_served(sites)) << "not every container runs steadily and answers:\n"
                                        << containers_state(sites);
  expect_pages(sites);
  EXPECT_TRUE(DockerManager::container_process_running(worker, "artisan queue:work"));

  // A rebuild of the Laravel project: the Node project's domain stays served.
  EXPECT_EQ(EnvironmentManager::stop(laravel).status, models::ProjectStatus::Stopped);
  ASSERT_NO_FATAL_FAILURE(start_routed(laravel));
  expect_pages(sites);

  // A router stopped by hand is created again by the next start, here the Node project's
  // rebuild: the new router joins every routed project's network, not only that one's.
  DockerManager::run_success({"stop", proxy::kRouterContainer});
  EXPECT_EQ(EnvironmentManager::stop(node).status, models::ProjectStatus::Stopped);
  ASSERT_NO_FATAL_FAILURE(start_routed(node));
  expect_pages(sites);
}

}  // namespace
}  // namespace harvoke::environment
