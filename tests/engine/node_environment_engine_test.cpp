// A JavaScript project's dev server built by EnvironmentManager on a real engine: reached on its
// published port, kept on that port when started again, and gone after stop; what it writes in
// the user's folder stays the user's. Real dev servers (Vite with npm and Yarn, Next.js, Express
// on PORT), installed from the npm registry into the fixture copy on this machine, answer on the
// published port and, while 127.0.0.1:80 is free, through the router by domain; a server that
// listens on loopback only is not taken for ready.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "docker.h"
#include "environment.h"
#include "environment_log.h"
#include "process.h"
#include "proxy.h"
#include "stacks/javascript.h"
#include "support/engine.h"
#include "support/hosts_file.h"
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

// The containers here cannot reach the registry (its certificate is not theirs to trust), so the
// dependencies are installed on this machine into the copy, and the container's own install
// finds them there. The user would have installed them as themselves, so they become the
// copy's owner's.
void install_from_registry(const std::filesystem::path& folder, const std::string& package_manager) {
  const auto run = [&](process::Command command) {
    const auto output = process::run(command);
    ASSERT_TRUE(output.success()) << command.program << " " << text::join(command.args, " ") << "\n"
                                  << output.stdout_text() << "\n" << output.stderr_text();
  };
  run({"npm", {"install", "--prefix", folder.string(), "--no-audit", "--no-fund", "--loglevel=error"}, {}});
  if (package_manager == "yarn") {
    std::filesystem::remove(folder / "package-lock.json");
    run({"node",
         {(folder / "node_modules/yarn/bin/yarn.js").string(), "--cwd", folder.string(), "install",
          "--non-interactive", "--silent"},
         {}});
  }
  const std::string owner = std::to_string(kFixtureOwner);
  run({"chown", {"-R", "--no-dereference", owner + ":" + owner, folder.string()}, {}});
}

// The router needs 127.0.0.1:80; when something else holds it, the projects run on their
// localhost addresses and every check but the router's still runs.
class NodeDevServerTest : public EngineTest {
 protected:
  void TearDown() override {
    EngineTest::TearDown();
    if (routed_ && !IsSkipped()) DockerManager::stop_container(proxy::kRouterContainer);
  }

  const bool routed_ = !port_answers(80);
  testing::ScopedHostsFile hosts_;
  testing::ScopedGrantingPkexec pkexec_;
};

struct DevServerCase {
  std::string fixture;
  std::string package_manager;
  std::string marker;  // what its page shows
};

TEST_F(NodeDevServerTest, RealDevServersAnswerOnThePublishedPortAndThroughTheRouterByDomain) {
  const std::vector<DevServerCase> cases = {
      {"node-vite", "npm", "Vite fixture"},
      {"node-vite-yarn", "yarn", "Vite fixture"},
      {"node-next", "npm", "Next fixture"},
      {"node-express", "npm", "Express fixture"},
  };
  for (const auto& [fixture, package_manager, marker] : cases) {
    SCOPED_TRACE(fixture);
    FixtureCopy app(fixture);
    install_from_registry(app.path(), package_manager);
    if (HasFatalFailure()) return;
    auto record = project_on("E2E " + fixture, app.path(), models::ProjectStack::Javascript);
    record.package_manager = package_manager;
    record.dev_command = package_manager + " run dev";
    record.use_hosts = routed_;
    const auto project = track(record);

    const auto started = EnvironmentManager::start(project, true);
    ASSERT_EQ(started.status, models::ProjectStatus::Running)
        << started.message.value_or("") << "\n" << text::join(environment_log::EnvironmentLog::tail(60), "\n");

    const uint16_t port = DockerManager::container_host_port(DockerManager::prefix(project) + "-app", 5173);
    const auto direct = http_get(port, "localhost");
    EXPECT_EQ(direct.status, 200) << direct.body;
    EXPECT_THAT(direct.body, HasSubstr(marker));
    if (routed_) {
      EXPECT_EQ(started.url, "http://" + project.domain);
      const auto routed = http_get(80, project.domain);
      EXPECT_EQ(routed.status, 200) << routed.body;
      EXPECT_THAT(routed.body, HasSubstr(marker));
    } else {
      EXPECT_EQ(started.url, "http://localhost:" + std::to_string(port));
    }

    EXPECT_EQ(EnvironmentManager::stop(project).status, models::ProjectStatus::Stopped);
  }
  if (!routed_) GTEST_SKIP() << "the router checks need 127.0.0.1:80, which is taken on this machine";
}

TEST_F(NodeEnvironmentTest, ServerListeningOnLoopbackOnlyIsNotReady) {
  FixtureCopy app("node-loopback");
  const auto project = track(project_on("E2E Loopback", app.path(), models::ProjectStack::Javascript));
  const std::string container = DockerManager::prefix(project) + "-app";
  DockerManager::ensure_network(project);
  stacks::javascript::start_app(project);

  // It does listen, inside its container.
  const auto listening = DockerManager::exec(
      container, {"bash", "-c", "for i in $(seq 100); do (</dev/tcp/127.0.0.1/5173) 2>/dev/null && exit 0; sleep 0.2; done; exit 1"});
  ASSERT_TRUE(listening.success()) << DockerManager::container_logs_tail(container);

  const std::string wait_error = [&] {
    try {
      DockerManager::wait_for_port(container, 5173, 2);
    } catch (const Error& error) {
      return error.message();
    }
    return std::string("ready");
  }();
  EXPECT_THAT(wait_error, ::testing::StartsWith("Timed out waiting for " + container + " port 5173"));
  EXPECT_THAT(wait_error, HasSubstr("listening on 127.0.0.1:5173"));
}

}  // namespace
}  // namespace harvoke::environment
