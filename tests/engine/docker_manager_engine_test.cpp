// DockerManager against a real engine: the private one that run-engine-tests.sh starts (reached
// through DOCKER_HOST) with the stand-in images of images.sh.
#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

#include "docker.h"
#include "environment_log.h"
#include "support/brew_locations.h"
#include "support/fake_sleeper.h"
#include "support/temp_dir.h"
#include "text.h"

namespace harvoke::docker {
namespace {

using environment_log::EnvironmentLog;

models::Project project_named(const std::string& name) {
  models::Project project;
  project.name = name;
  return project;
}

class DockerEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DOCKER_HOST") == nullptr) GTEST_SKIP() << "run through tests/engine/run-engine-tests.sh";
    for (const auto& project : {shop_, admin_}) DockerManager::stop_all(project);
    EnvironmentLog::clear(shop_.name);
  }
  void TearDown() override {
    if (std::getenv("DOCKER_HOST") == nullptr) return;
    for (const auto& project : {shop_, admin_}) {
      DockerManager::stop_all(project);
      DockerManager::run({"volume", "rm", "-f", DockerManager::prefix(project) + "-db-data"});
    }
  }

  // A plain busybox container of the project, running `script`; it ends at once when stopped.
  std::string start_busybox(const models::Project& project, const std::string& role, const std::string& script,
                            const std::vector<std::string>& options = {}) {
    const std::string name = DockerManager::prefix(project) + "-" + role;
    std::vector<std::string> args{"run", "-d", "--name", name, "--network", DockerManager::network_name(project),
                                  "--label", "harvoke=true"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"harvoke-test/busybox:latest", "sh", "-c", "trap 'exit 0' TERM; { " + script + "; } & wait $!"});
    DockerManager::run_success(args);
    return name;
  }

  std::vector<std::string> listed_names(const models::Project& project) {
    std::vector<std::string> names;
    for (const auto& container : DockerManager::list_project_containers(project)) names.push_back(container.name);
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::TempHome home_;
  testing::ScopedBrewLocations no_brew_;
  models::Project shop_ = project_named("Engine Shop");
  models::Project admin_ = project_named("Engine Shop Admin");
};

TEST_F(DockerEngineTest, ServiceContainersStartOnTheProjectNetworkAndAreListedAndRemoved) {
  DockerManager::ensure_network(shop_);
  DockerManager::ensure_network(shop_);
  EXPECT_TRUE(DockerManager::run({"network", "inspect", "harvoke-engine-shop-net"}).success());

  EXPECT_EQ(DockerManager::start_database(shop_), "harvoke-engine-shop-db");
  EXPECT_EQ(DockerManager::start_redis(shop_), "harvoke-engine-shop-redis");
  EXPECT_EQ(DockerManager::start_rabbitmq(shop_), "harvoke-engine-shop-rabbitmq");

  // The database's output reached the environment log during its port wait.
  const auto log = EnvironmentLog::tail(100);
  EXPECT_NE(std::find(log.begin(), log.end(), "stand-in pgvector/pgvector:pg16 listening on 5432"), log.end());

  // The password came through docker's environment, by name.
  const auto variable = [](const std::string& container, const std::string& name) {
    return DockerManager::exec(container, {"sh", "-c", "echo \"$" + name + "\""}).stdout_text();
  };
  EXPECT_EQ(variable("harvoke-engine-shop-db", "POSTGRES_PASSWORD"), "mulvox");
  EXPECT_EQ(variable("harvoke-engine-shop-db", "POSTGRES_DB"), "engine_shop");
  EXPECT_EQ(variable("harvoke-engine-shop-rabbitmq", "RABBITMQ_DEFAULT_PASS"), "mulvox");

  // The cache is reached by name from another container on the project network.
  DockerManager::wait_for_port("harvoke-engine-shop-redis", 6379, 30);
  const std::string app = start_busybox(shop_, "app", "sleep 1000");
  EXPECT_TRUE(DockerManager::exec(app, {"sh", "-c", "nc harvoke-engine-shop-redis 6379 </dev/null"}).success());

  const auto containers = DockerManager::list_project_containers(shop_);
  ASSERT_EQ(containers.size(), 4u);
  for (const auto& container : containers) {
    EXPECT_TRUE(container.status.starts_with("Up")) << container.name << ": " << container.status;
    if (container.name == "harvoke-engine-shop-db") {
      EXPECT_EQ(container.image, "pgvector/pgvector:pg16");
    }
  }
  EXPECT_TRUE(DockerManager::container_running("harvoke-engine-shop-db"));
  EXPECT_TRUE(DockerManager::container_logs_tail("harvoke-engine-shop-redis").starts_with("stand-in redis:7-alpine"));

  DockerManager::stop_all(shop_);
  EXPECT_TRUE(DockerManager::list_project_containers(shop_).empty());
  EXPECT_FALSE(DockerManager::run({"network", "inspect", "harvoke-engine-shop-net"}).success());
  EXPECT_TRUE(DockerManager::run({"volume", "inspect", "harvoke-engine-shop-db-data"}).success());
}

TEST_F(DockerEngineTest, ProjectsWhoseNamesStartTheSameStayApart) {
  for (const auto& project : {shop_, admin_}) {
    DockerManager::ensure_network(project);
    start_busybox(project, "app", "sleep 1000");
    start_busybox(project, "queue-1", "sleep 1000");
  }
  EXPECT_EQ(listed_names(shop_), (std::vector<std::string>{"harvoke-engine-shop-app", "harvoke-engine-shop-queue-1"}));

  DockerManager::stop_all(shop_);
  EXPECT_EQ(listed_names(admin_),
            (std::vector<std::string>{"harvoke-engine-shop-admin-app", "harvoke-engine-shop-admin-queue-1"}));
  EXPECT_TRUE(DockerManager::container_running("harvoke-engine-shop-admin-app"));
}

TEST_F(DockerEngineTest, PublishedPortsProcessesAndWaits) {
  DockerManager::ensure_network(shop_);
  const std::string app = start_busybox(shop_, "app", "echo booting; sleep 1000", {"-p", "127.0.0.1::8080"});

  const uint16_t port = DockerManager::app_host_port(shop_);
  EXPECT_GT(port, 0);
  EXPECT_EQ(DockerManager::container_host_port(app, 8080), port);
  EXPECT_TRUE(DockerManager::container_process_running(app, "sleep 1000"));
  EXPECT_FALSE(DockerManager::container_process_running(app, "artisan queue:work"));
  EXPECT_EQ(DockerManager::exec_as_root(app, {"id", "-u"}).stdout_text(), "0");

  // Nothing listens on 8080: with the sleeper replaced, three attempts run out at once.
  {
    testing::FakeSleeper sleeper;
    try {
      DockerManager::wait_for_port(app, 8080, 3);
      FAIL() << "expected a time-out";
    } catch (const Error& error) {
      EXPECT_EQ(error.message(), "Timed out waiting for " + app + " port 8080\n\nbooting");
    }
    EXPECT_EQ(sleeper.pauses().size(), 3u);
  }

  const std::string worker = start_busybox(shop_, "queue-1", "echo bye; exit 3");
  try {
    DockerManager::wait_for_port(worker, 8080, 30);
    FAIL() << "expected the stopped container's error";
  } catch (const Error& error) {
    EXPECT_EQ(error.message(), "Container " + worker + " stopped (exited (exit 3))\n\nbye");
  }
  EXPECT_THROW(DockerManager::container_host_port(worker, 8080), Error);
}

}  // namespace
}  // namespace harvoke::docker
