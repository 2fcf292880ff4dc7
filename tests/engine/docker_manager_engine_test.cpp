// DockerManager against a real engine: the private one that run-engine-tests.sh starts (reached
// through DOCKER_HOST) with the stand-in images of images/build.sh.
#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "docker.h"
#include "environment_log.h"
#include "support/engine.h"
#include "support/fake_sleeper.h"
#include "text.h"

namespace harvoke::docker {
namespace {

using environment_log::EnvironmentLog;
using ::testing::HasSubstr;
using namespace testing::engine;

class DockerEngineTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped()) return;
    // Non-ASCII letters: Docker names take them folded to ASCII, the database keeps them.
    // The second name starts with the first: their containers must still stay apart.
    shop_ = track(project_on("Engine Café", "/nowhere", models::ProjectStack::Laravel));
    models::Project admin = shop_;
    admin.name += " Ädmin";
    admin_ = track(admin);
  }

  // A plain container of the project running `script` as the image's user (www-data); it ends
  // at once when stopped.
  std::string start_plain(const models::Project& project, const std::string& role, const std::string& script,
                          const std::vector<std::string>& options = {}) {
    const std::string name = DockerManager::prefix(project) + "-" + role;
    std::vector<std::string> args{"run", "-d", "--name", name, "--network", DockerManager::network_name(project),
                                  "--label", "harvoke=true"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"serversideup/php:8.3-cli", "sh", "-c", "trap 'exit 0' TERM; { " + script + "; } & wait $!"});
    DockerManager::run_success(args);
    return name;
  }

  std::vector<std::string> listed_names(const models::Project& project) {
    auto names = container_names(DockerManager::list_project_containers(project));
    std::sort(names.begin(), names.end());
    return names;
  }

  models::Project shop_;
  models::Project admin_;
};

TEST_F(DockerEngineTest, ServiceContainersStartOnTheProjectNetworkAndAreListedAndRemoved) {
  const std::string prefix = DockerManager::prefix(shop_);
  const std::string db = prefix + "-db";
  const std::string redis = prefix + "-redis";
  DockerManager::ensure_network(shop_);
  DockerManager::ensure_network(shop_);
  EXPECT_TRUE(DockerManager::run({"network", "inspect", prefix + "-net"}).success());

  EXPECT_EQ(DockerManager::start_database(shop_), db);
  EXPECT_EQ(DockerManager::start_redis(shop_), redis);
  EXPECT_EQ(DockerManager::start_rabbitmq(shop_), prefix + "-rabbitmq");

  // The database's first-start output reached the environment log during its port wait.
  const auto log = EnvironmentLog::tail(200);
  EXPECT_NE(std::find(log.begin(), log.end(), "PostgreSQL init process complete; ready for start up."), log.end());

  // The password came through docker's environment, by name.
  const auto variable = [](const std::string& container, const std::string& name) {
    return DockerManager::exec(container, {"sh", "-c", "echo \"$" + name + "\""}).stdout_text();
  };
  EXPECT_EQ(variable(db, "POSTGRES_PASSWORD"), "mulvox");
  EXPECT_EQ(variable(db, "POSTGRES_DB"), db_name(shop_));
  EXPECT_EQ(variable(prefix + "-rabbitmq", "RABBITMQ_DEFAULT_PASS"), "mulvox");
  // The database answers with that password over the network.
  EXPECT_TRUE(DockerManager::exec(db, {"sh", "-c", "PGPASSWORD=\"$POSTGRES_PASSWORD\" psql -h " + db +
                                           " -U harvoke -d \"$POSTGRES_DB\" -c 'SELECT 1'"})
                  .success());

  // The cache is reached by name from another container on the project network.
  DockerManager::wait_for_port(redis, 6379, 30);
  const std::string app = start_plain(shop_, "app", "sleep 1000");
  // (bash's /dev/tcp: the PHP images have no redis-cli.)
  EXPECT_EQ(DockerManager::exec(app, {"bash", "-c", "exec 3<>/dev/tcp/" + redis + "/6379 && printf 'PING\\r\\n' >&3 && head -n 1 <&3"})
                .stdout_text(),
            "+PONG");

  const auto containers = DockerManager::list_project_containers(shop_);
  ASSERT_EQ(containers.size(), 4u);
  for (const auto& container : containers) {
    EXPECT_TRUE(container.status.starts_with("Up")) << container.name << ": " << container.status;
    if (container.name == db) {
      EXPECT_EQ(container.image, "pgvector/pgvector:pg16");
    }
  }
  EXPECT_TRUE(DockerManager::container_running(db));
  EXPECT_THAT(DockerManager::container_logs_tail(redis), HasSubstr("Ready to accept connections"));

  DockerManager::remove_containers(shop_);
  EXPECT_EQ(DockerManager::remove_network(shop_), std::nullopt);
  EXPECT_TRUE(DockerManager::list_project_containers(shop_).empty());
  const auto left = engine_objects(shop_);
  EXPECT_THAT(left.containers, ::testing::IsEmpty());
  EXPECT_THAT(left.networks, ::testing::IsEmpty());
  // The data of the database, the cache and the broker outlives their containers.
  EXPECT_THAT(left.volumes, ::testing::UnorderedElementsAre(prefix + "-db-data", prefix + "-redis-data",
                                                            prefix + "-rabbitmq-data"));
}

TEST_F(DockerEngineTest, ProjectsWhoseNamesStartTheSameStayApart) {
  for (const auto& project : {shop_, admin_}) {
    DockerManager::ensure_network(project);
    start_plain(project, "app", "sleep 1000");
    start_plain(project, "queue-1", "sleep 1000");
  }
  const std::string shop = DockerManager::prefix(shop_);
  const std::string admin = DockerManager::prefix(admin_);
  EXPECT_EQ(listed_names(shop_), (std::vector<std::string>{shop + "-app", shop + "-queue-1"}));

  DockerManager::remove_containers(shop_);
  DockerManager::remove_network(shop_);
  EXPECT_EQ(listed_names(admin_), (std::vector<std::string>{admin + "-app", admin + "-queue-1"}));
  EXPECT_TRUE(DockerManager::container_running(admin + "-app"));
}

TEST_F(DockerEngineTest, PublishedPortsProcessesAndWaits) {
  DockerManager::ensure_network(shop_);
  const std::string app = start_plain(shop_, "app", "echo booting; sleep 1000", {"-p", "127.0.0.1::8080"});

  const uint16_t port = DockerManager::app_host_port(shop_);
  EXPECT_GT(port, 0);
  EXPECT_EQ(DockerManager::container_host_port(app, 8080), port);
  EXPECT_TRUE(DockerManager::container_process_running(app, "sleep 1000"));
  EXPECT_FALSE(DockerManager::container_process_running(app, "artisan queue:work"));
  EXPECT_EQ(DockerManager::exec(app, {"id", "-un"}).stdout_text(), "www-data");
  EXPECT_EQ(DockerManager::exec_as_root(app, {"id", "-un"}).stdout_text(), "root");

  // Nothing listens on 8080: with the sleeper replaced, three attempts run out at once.
  {
    testing::FakeSleeper sleeper;
    try {
      DockerManager::wait_for_port(app, 8080, 3);
      FAIL() << "expected a time-out";
    } catch (const Error& error) {
      EXPECT_EQ(error.message(), "Timed out waiting for " + app + " port 8080\n\nbooting");
    }
    EXPECT_EQ(sleeper.total(), std::chrono::seconds(3));  // the pauses of three one-second attempts
  }

  const std::string worker = start_plain(shop_, "queue-1", "echo bye; exit 3");
  try {
    DockerManager::wait_for_port(worker, 8080, 30);
    FAIL() << "expected the stopped container's error";
  } catch (const Error& error) {
    EXPECT_EQ(error.message(), "Container " + worker + " stopped (exited (exit 3))\n\nbye");
  }
  EXPECT_THROW(DockerManager::container_host_port(worker, 8080), Error);
}

// A stand-in proves something only where it is no more generous than the real image: of the
// programs the code runs in each image, it has those the real one has and lacks the others.
TEST_F(DockerEngineTest, StandInsHaveOnlyTheProgramsOfTheRealImages) {
  struct Image {
    std::string name;
    std::vector<std::string> has;
    std::vector<std::string> lacks;
  };
  const std::vector<std::string> php_has{"bash", "php", "curl", "ps", "pgrep", "pkill",
                                         // the stand-in's extra layer: what "Install Node" downloads
                                         "node", "npm"};
  const std::vector<std::string> php_lacks{"sqlite3", "nc", "killall", "mysql", "mariadb", "psql", "redis-cli"};
  const std::vector<Image> images{
      {"serversideup/php:8.3-fpm-nginx", php_has, php_lacks},
      {"serversideup/php:8.3-cli", php_has, php_lacks},
      // sh, head and wc count an SQL text in: the base systems' own (Debian, Oracle Linux, Ubuntu).
      {"pgvector/pgvector:pg16", {"bash", "psql", "pg_isready", "sh", "head", "wc"},
       {"nc", "mysql", "mysqladmin", "mariadb", "mariadb-admin"}},
      {"mysql:8", {"bash", "mysql", "mysqladmin", "sh", "head", "wc"}, {"nc", "mariadb", "mariadb-admin", "psql", "pg_isready"}},
      {"mariadb:11", {"bash", "mariadb", "mariadb-admin", "sh", "head", "wc"},
       {"mysql", "mysqladmin", "mysqldump", "nc", "psql", "pg_isready"}},
      {"node:22-bookworm", {"bash", "node", "npm", "npx", "corepack"}, {"nc"}},
      {"rabbitmq:3-management-alpine", {"sh", "rabbitmqctl", "rabbitmq-diagnostics"}, {}},
  };
  for (const auto& image : images) {
    std::vector<std::string> asked = image.has;
    asked.insert(asked.end(), image.lacks.begin(), image.lacks.end());
    const std::string script = "for program in " + text::join(asked, " ") +
                               "; do command -v \"$program\" > /dev/null && echo \"$program\"; done; true";
    const auto output = DockerManager::run({"run", "--rm", "--entrypoint", "sh", image.name, "-c", script});
    ASSERT_TRUE(output.success()) << image.name << ": " << output.stderr_text();
    EXPECT_EQ(text::split_lines(output.stdout_text()), image.has) << image.name;
  }
}

}  // namespace
}  // namespace harvoke::docker
