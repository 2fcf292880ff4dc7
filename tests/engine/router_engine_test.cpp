// Projects that use hosts entries, built by EnvironmentManager on a real engine: served by
// domain through harvoke-router on 127.0.0.1:80, with their entries written to a temporary
// hosts file through a granting pkexec, and unrouted again by stop, which leaves no network.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "docker.h"
#include "environment.h"
#include "environment_log.h"
#include "proxy.h"
#include "support/engine.h"
#include "support/hosts_file.h"
#include "text.h"

namespace harvoke::environment {
namespace {

using docker::DockerManager;
using proxy::ProxyManager;
using ::testing::HasSubstr;
using namespace testing::engine;

// The pids of the router's nginx workers, those still finishing their connections included.
std::set<std::string> router_workers() {
  std::set<std::string> pids;
  for (const auto& line :
       text::split_lines(DockerManager::run_success({"top", proxy::kRouterContainer, "-eo", "pid,args"}))) {
    if (!text::contains(line, "nginx: worker process")) continue;
    const auto fields = text::trim(line);
    pids.insert(fields.substr(0, fields.find(' ')));
  }
  return pids;
}

// nginx reloads by starting new workers and letting the old ones finish: a request meanwhile may
// meet an old worker that closes it, which reads as no answer whatever the new configuration
// says. Waits until every worker is one that `before` did not hold.
bool reload_done(const std::set<std::string>& before) {
  return within_seconds(30, [&] {
    const auto now = router_workers();
    return !now.empty() &&
           std::none_of(now.begin(), now.end(), [&](const auto& pid) { return before.contains(pid); });
  });
}

// What a request for `name` on port 80 gets: "no answer" when the connection closes without
// one, else the status and the start of the page, which tell whose app answered.
std::string answer_to(const std::string& name) {
  try {
    const auto page = http_get(80, name);
    return "status " + std::to_string(page.status) + ": " + page.body.substr(0, 200);
  } catch (const std::runtime_error&) {
    return "no answer";
  }
}

class RouterEngineTest : public RoutedEngineTest {
 protected:
  // Builds the project with permission to add its hosts entry.
  static void start_routed(const models::Project& project, const std::vector<std::string>& steps) {
    const auto started = EnvironmentManager::start(project, true);
    ASSERT_EQ(started.status, models::ProjectStatus::Running)
        << started.message.value_or("") << "\n" << text::join(environment_log::EnvironmentLog::tail(60), "\n");
    EXPECT_EQ(step_names(started.steps), steps);
    EXPECT_EQ(started.url, "http://" + project.domain);
  }

  static std::string upstream(const models::Project& project, uint16_t port) {
    return DockerManager::prefix(project) + "-app:" + std::to_string(port);
  }

  testing::ScopedHostsFile hosts_;
  testing::ScopedGrantingPkexec pkexec_;
};

TEST_F(RouterEngineTest, ProjectsAreServedByDomainOnPort80UntilTheirStop) {
  FixtureCopy laravel_app("laravel-app");
  FixtureCopy node_app("node-app");
  auto laravel_record = project_on("E2E Routed Laravel", laravel_app.path(), models::ProjectStack::Laravel);
  laravel_record.database = models::DatabaseType::Sqlite;
  laravel_record.cache = models::CacheType::File;
  laravel_record.queue = models::QueueType::None;
  laravel_record.use_hosts = true;
  auto node_record = project_on("E2E Routed Node", node_app.path(), models::ProjectStack::Javascript);
  node_record.use_hosts = true;
  const auto laravel = track(laravel_record);
  const auto node = track(node_record);

  // The Laravel app first runs on its localhost address; once its hosts entry is there it is made
  // again with the domain.
  start_routed(laravel, {"Create network", "Start app", "Start local proxy", "Configure /etc/hosts",
                         "Sync app container", "Wait for app", "Install PHP extensions", "Composer install",
                         "Generate key", "Run migrations"});
  start_routed(node, {"Create network", "Start app", "Start local proxy", "Wait for dev server", "Configure /etc/hosts"});
  for (const auto& project : {laravel, node}) {
    EXPECT_THAT(hosts_.content(), HasSubstr("127.0.0.1\t" + project.domain + "\t# Harvoke\n"));
    EXPECT_EQ(EnvironmentManager::status(project).url, "http://" + project.domain);
  }

  // One router, on both project networks, picks the app by the Host name.
  const auto laravel_page = http_get(80, laravel.domain);
  EXPECT_EQ(laravel_page.status, 200) << laravel_page.body;
  EXPECT_THAT(laravel_page.body, HasSubstr("Database: sqlite connected"));
  const auto node_page = http_get(80, node.domain, "/routed");
  EXPECT_EQ(node_page.status, 200) << node_page.body;
  EXPECT_THAT(node_page.body, HasSubstr("GET /routed"));
  // A request line longer than nginx's default buffer (8k) reaches the app by its domain too.
  const std::string long_target = "/routed?" + std::string(9000, 'q');
  const auto long_page = http_get(80, node.domain, long_target);
  EXPECT_EQ(long_page.status, 200) << long_page.body.substr(0, 200);
  EXPECT_THAT(long_page.body, HasSubstr("GET " + long_target));
  EXPECT_EQ(ProxyManager::load_routes(),
            (proxy::Routes{{laravel.domain, upstream(laravel, 8080)}, {node.domain, upstream(node, 5173)}}));

  // Stopping one project keeps the router for the other, which the reloaded nginx still serves;
  // the router has left the stopped project's network, so that went with it.
  environment_log::EnvironmentLog::clear(node.name);
  const auto workers_before_stop = router_workers();
  EXPECT_EQ(EnvironmentManager::stop(node).status, models::ProjectStatus::Stopped);
  EXPECT_EQ(ProxyManager::load_routes(), (proxy::Routes{{laravel.domain, upstream(laravel, 8080)}}));
  EXPECT_TRUE(DockerManager::container_running(proxy::kRouterContainer));
  EXPECT_THAT(engine_objects(node).networks, ::testing::IsEmpty());
  for (const auto& line : environment_log::EnvironmentLog::tail(20)) EXPECT_FALSE(line.starts_with("✕")) << line;
  ASSERT_TRUE(reload_done(workers_before_stop)) << "the router's workers before the stop are still there";
  EXPECT_THAT(http_get(80, laravel.domain).body, HasSubstr("Database: sqlite connected"));
  // The stopped project's domain, still in the hosts file, and a name never routed get no app's
  // page: the router closes their connections without an answer.
  for (const std::string& name : {node.domain, std::string("unknown.test")}) {
    EXPECT_EQ(answer_to(name), "no answer") << name;
  }

  // The last route takes the router with it.
  EXPECT_EQ(EnvironmentManager::stop(laravel).status, models::ProjectStatus::Stopped);
  EXPECT_TRUE(ProxyManager::load_routes().empty());
  EXPECT_FALSE(DockerManager::run({"inspect", proxy::kRouterContainer}).success());
  EXPECT_THROW(http_get(80, laravel.domain), std::runtime_error);
  for (const auto& project : {laravel, node}) {
    const auto left = engine_objects(project);
    EXPECT_THAT(left.containers, ::testing::IsEmpty());
    EXPECT_THAT(left.networks, ::testing::IsEmpty());
  }
}

}  // namespace
}  // namespace harvoke::environment
