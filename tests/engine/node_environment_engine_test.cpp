// A JavaScript project's dev server built by EnvironmentManager on a real engine: reached on its
// published port, kept on that port when started again, and gone after stop; what it writes in
// the user's folder stays the user's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "docker.h"
#include "environment.h"
#include "environment_log.h"
#include "support/engine.h"
#include "text.h"

namespace harvoke::environment {
namespace {

using docker::DockerManager;
using ::testing::HasSubstr;
using namespace testing::engine;

class NodeEnvironmentTest : public EngineTest {};

TEST_F(NodeEnvironmentTest, DevServerAnswersOnItsPublishedPortAcrossARestartUntilStopped) {
  FixtureCopy app("node-app");
  // The record's database is not the JavaScript stack's business.
  auto record = project_on("E2E Node", app.path(), models::ProjectStack::Javascript);
  record.database = models::DatabaseType::Postgresql;
  const auto project = track(record);
  const std::string container = DockerManager::prefix(project) + "-app";

  const auto started = EnvironmentManager::start(project, false);
  ASSERT_EQ(started.status, models::ProjectStatus::Running)
      << started.message.value_or("") << "\n" << text::join(environment_log::EnvironmentLog::tail(60), "\n");
  EXPECT_EQ(step_names(started.steps), (std::vector<std::string>{"Create network", "Start app", "Wait for dev server"}));
  ASSERT_EQ(container_names(started.containers), std::vector<std::string>{container});
  EXPECT_EQ(started.containers[0].image, "node:22-bookworm");

  const uint16_t port = DockerManager::container_host_port(container, 5173);
  EXPECT_EQ(started.url, "http://localhost:" + std::to_string(port));
  const auto page = http_get(port, "localhost", "/hello");
  EXPECT_EQ(page.status, 200);
  EXPECT_THAT(page.body, HasSubstr("GET /hello"));

  const auto logs = EnvironmentManager::get_logs(project, 20);
  ASSERT_FALSE(logs.empty());
  EXPECT_EQ(logs.back().container, "dev-server");
  EXPECT_EQ(logs.back().message, "dev server ready on http://0.0.0.0:5173/");
  const auto folder = EnvironmentManager::exec_command(project, "pwd", models::CommandTarget::App, false);
  EXPECT_EQ(folder.stdout_text, "/app\n");
  // The container writes as the folder's owner.
  const auto built = EnvironmentManager::exec_command(project, "mkdir dist && touch dist/app.js && id -u",
                                                      models::CommandTarget::App, false);
  EXPECT_EQ(built.stdout_text, std::to_string(kFixtureOwner) + "\n") << built.stderr_text;
  EXPECT_THAT(not_writable_by_owner(app.path()), ::testing::IsEmpty());

  // Started again while running: a new container on the same host port.
  const auto container_id = [&] { return DockerManager::run_success({"inspect", "-f", "{{.Id}}", container}); };
  const std::string first_id = container_id();
  const auto restarted = EnvironmentManager::start(project, false);
  ASSERT_EQ(restarted.status, models::ProjectStatus::Running) << restarted.message.value_or("");
  EXPECT_NE(container_id(), first_id);
  EXPECT_EQ(restarted.url, started.url);
  EXPECT_EQ(http_get(port, "localhost").status, 200);

  EXPECT_EQ(EnvironmentManager::stop(project).status, models::ProjectStatus::Stopped);
  const auto left = engine_objects(project);
  EXPECT_THAT(left.containers, ::testing::IsEmpty());
  EXPECT_THAT(left.networks, ::testing::IsEmpty());
  EXPECT_THROW(http_get(port, "localhost"), std::runtime_error);
}

}  // namespace
}  // namespace harvoke::environment
