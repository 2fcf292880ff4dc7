// With no engine answering docker, every command of the desktop program and every tool of the
// MCP server that needs it says so in docker's own words: it never answers that a container does
// not exist or is stopped, nor an empty list.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/brew_locations.h"
#include "support/command_fixture.h"
#include "support/fake_sleeper.h"
#include "support/fake_tools.h"
#include "support/hosts_file.h"
#include "support/mcp_handler.h"

namespace harvoke {
namespace {

// What docker prints, on standard error with exit status 1, for any call while its engine is down.
const std::string kDaemonGone =
    "Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the docker daemon running?";

void engine_down(testing::FakeTools& fakes) { fakes.on("docker", {}, {.err = kDaemonGone + "\n", .exit_code = 1}); }

// A Laravel project on PostgreSQL with Redis as cache and queue, one worker (the defaults).
class UnreachableEngineCommandsTest : public testing::CommandTest {
 protected:
  UnreachableEngineCommandsTest() { engine_down(fakes()); }
};

TEST_F(UnreachableEngineCommandsTest, EveryCommandOnContainersSaysTheEngineCannotBeReached) {
  const std::vector<std::pair<std::string, Json>> calls{
      {"run_project_command", {{"command", "php artisan about"}, {"target", "app"}}},
      {"run_project_command", {{"command", "pwd"}, {"target", "queue"}}},
      {"run_project_command", {{"command", "SELECT 1;"}, {"target", "db"}}},
      {"get_logs", Json::object()},
      {"get_environment_status", Json::object()},
      {"stop_environment", Json::object()},
      {"get_queue_status", Json::object()},
      {"list_queue_jobs", Json::object()},
      {"list_failed_jobs", Json::object()},
      {"retry_failed_job", {{"uuid", "9f1c"}}},
      {"forget_failed_job", {{"uuid", "9f1c"}}},
      {"flush_failed_jobs", Json::object()},
      {"clear_queue_jobs", Json::object()},
      {"signal_queue_restart", Json::object()},
      {"start_queue_worker", Json::object()},
      {"stop_queue_worker", Json::object()},
      {"restart_queue_worker", Json::object()},
      {"add_queue_worker", Json::object()},
      {"update_queue_worker", {{"index", 1}, {"queues", "default,mail"}}},
      {"open_container_shell", {{"target", "app"}}},
      {"open_container_shell", {{"target", "app"}, {"containerName", "harvoke-shop-queue-1"}}},
      {"get_profiling_status", Json::object()},
  };
  for (auto [name, args] : calls) {
    args["id"] = shop_.id;
    const std::string answer = outcome(name, args);
    EXPECT_TRUE(answer.starts_with("error: ") && answer.find(kDaemonGone) != std::string::npos)
        << name << " " << args.dump() << " answered " << answer;
    // Never behind the docker command line that met them.
    EXPECT_EQ(answer.find(" failed: " + kDaemonGone), std::string::npos) << name << " answered " << answer;
  }
}

class UnreachableEngineToolsTest : public ::testing::Test {
 protected:
  UnreachableEngineToolsTest() { engine_down(fakes_); }

  // The tool's answer text, or the JSON-RPC error message.
  std::string call(const std::string& tool, const Json& arguments) {
    return testing::tool_answer(world_.handler(project_.id), tool, arguments);
  }

  testing::McpTestWorld world_;
  testing::FakeTools fakes_{"docker"};
  testing::ScopedBrewLocations no_brew_;
  testing::FakeSleeper sleeper_;
  testing::ScopedHostsFile hosts_;
  models::Project project_ = testing::stored_project("Shop", "/code/shop");
};

TEST_F(UnreachableEngineToolsTest, EveryToolOnContainersSaysTheEngineCannotBeReached) {
  const std::vector<std::pair<std::string, Json>> calls{
      {"status", Json::object()},
      {"stop", Json::object()},
      {"exec", {{"command", "pwd"}, {"target", "app"}}},
      {"exec", {{"command", "pwd"}, {"target", "queue"}}},
      {"sql", {{"sql", "SELECT 1;"}}},
      {"logs", {{"source", "laravel"}}},
      {"logs", {{"source", "app"}}},
      {"logs", {{"source", "db"}}},
  };
  for (const auto& [tool, args] : calls) {
    const std::string answer = call(tool, args);
    EXPECT_TRUE(answer.starts_with("error: ") && answer.find(kDaemonGone) != std::string::npos)
        << tool << " " << args.dump() << " answered " << answer;
  }
}

}  // namespace
}  // namespace harvoke
