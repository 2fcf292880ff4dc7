// The environment tools of the MCP server against a fake docker: their answers, what they store
// and the audit row each leaves.
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "interrupted_starts.h"
#include "running_starts.h"
#include "support/brew_locations.h"
#include "support/fake_sleeper.h"
#include "support/fake_tools.h"
#include "support/hosts_file.h"
#include "support/mcp_handler.h"
#include "support/temp_dir.h"

namespace harvoke {
namespace {

const std::string kListFormat = "{{.Names}}|{{.Image}}|{{.Status}}|{{.Ports}}";

class McpToolsTest : public ::testing::Test {
 protected:
  McpToolsTest() {
    project_ = testing::stored_project("Shop", "/code/shop");
    fakes_.on("docker", {"ps", "-a", "--filter", "name=harvoke-shop", "--format", kListFormat},
              {.out = "harvoke-shop-app|php|Up 1 minute|127.0.0.1:49153->8080/tcp\n"});
    fakes_.on_regex("docker", R"(inspect -f \{\{\.State\.Running\}\} .*)", {.out = "true\n"});
    fakes_.on("docker", {"port", "harvoke-shop-app", "8080"}, {.out = "127.0.0.1:49153\n"});
  }

  // The tool's answer text, or the JSON-RPC error message.
  std::string call(const std::string& tool, const Json& arguments) {
    return testing::tool_answer(world_.handler(project_.id), tool, arguments);
  }
  // The newest audit row as "tool command container exit_code".
  std::string last_audit_row() {
    const auto entries = db::Database::open().list_audit_entries(std::nullopt, 1);
    if (entries.empty()) return "(none)";
    const auto& e = entries.front();
    return e.tool + " " + e.command.value_or("null") + " " + e.container.value_or("null") + " " +
           (e.exit_code ? std::to_string(*e.exit_code) : "null");
  }

  testing::McpTestWorld world_;
  testing::FakeTools fakes_{"docker"};
  testing::ScopedBrewLocations no_brew_;
  testing::FakeSleeper sleeper_;
  testing::ScopedHostsFile hosts_;
  models::Project project_;
};

TEST_F(McpToolsTest, StatusAnswersTheLiveStateAndStopStoresIt) {
  const auto status = json_form::parse(call("status", Json::object()));
  EXPECT_EQ(status["status"], "running");
  EXPECT_EQ(status["url"], "http://localhost:49153");
  EXPECT_EQ(last_audit_row(), "status null null null");

  const auto stopped = json_form::parse(call("stop", Json::object()));
  EXPECT_EQ(stopped["status"], "stopped");
  EXPECT_EQ(last_audit_row(), "stop null null null");
  const auto stored = db::Database::open().get_project(project_.id);
  EXPECT_EQ(stored->status, models::ProjectStatus::Stopped);
  EXPECT_FALSE(stored->url);
}

// A start whose program ended before it stored its outcome reads as interrupted here too, and
// is stored so; a stop decides the state again.
TEST_F(McpToolsTest, StatusStoresAStartCutOffByItsProgramsEndAsInterruptedUntilAStop) {
  project_.status = models::ProjectStatus::Starting;
  db::Database::open().update_project(project_);

  const auto status = json_form::parse(call("status", Json::object()));
  EXPECT_EQ(status["status"], "error");
  EXPECT_EQ(status["message"], "The last build was interrupted before it finished. Rebuild to finish it.");
  EXPECT_EQ(db::Database::open().get_project(project_.id)->status, models::ProjectStatus::Error);

  call("stop", Json::object());
  EXPECT_EQ(json_form::parse(call("status", Json::object()))["status"], "running");
}

TEST_F(McpToolsTest, ExecAndSqlLeaveTheirRows) {
  fakes_.on("docker", {"exec"}, {.out = "done\n", .exit_code = 4});
  const auto exec = json_form::parse(call("exec", Json{{"command", "  php artisan about  "}}));
  EXPECT_EQ(exec["exit_code"], 4);
  EXPECT_EQ(last_audit_row(), "exec php artisan about harvoke-shop-app 4");

  const auto sql = json_form::parse(call("sql", Json{{"sql", " select 1 "}}));
  EXPECT_EQ(sql["container"], "harvoke-shop-db");
  EXPECT_EQ(last_audit_row(), "sql select 1 harvoke-shop-db 4");
}

TEST_F(McpToolsTest, LogsOfAContainerAreOneCompactObject) {
  fakes_.on("docker", {"logs", "--tail", "5", "harvoke-shop-db"}, {.out = "ready\n"});
  EXPECT_EQ(call("logs", Json{{"source", "DB"}, {"tail", 5}}), R"({"container":"harvoke-shop-db","lines":"ready\n"})");
  EXPECT_EQ(last_audit_row(), "logs DB harvoke-shop-db null");
}

TEST_F(McpToolsTest, StartOfAProjectWhoseFolderIsGoneFailsBeforeAnythingRuns) {
  ASSERT_FALSE(std::filesystem::exists(project_.path));
  EXPECT_EQ(call("start", Json::object()),
            "error: Project folder not found: /code/shop. Move it back, or add the project again from its new place.");
  EXPECT_TRUE(fakes_.args("docker").empty());
  EXPECT_EQ(Json(*db::Database::open().get_project(project_.id)), Json(project_));
  EXPECT_EQ(last_audit_row(), "(none)");
}

// No administrator prompt on this machine: the hosts entry is not added, yet the environment
// runs and is stored so, with its localhost address.
TEST_F(McpToolsTest, StartWithoutTheHostsEntryAnswersRunningOnLocalhost) {
  testing::TempDir folder;
  project_.path = folder.path().string();
  project_.stack = models::ProjectStack::Javascript;
  project_.use_hosts = true;
  db::Database::open().update_project(project_);
  fakes_.on("docker", {"port", "harvoke-shop-app", "5173"}, {.out = "127.0.0.1:49153\n"});

  const auto started = json_form::parse(call("start", Json::object()));
  EXPECT_EQ(started["status"], "running");
  EXPECT_EQ(started["url"], "http://localhost:49153");
  EXPECT_EQ(started["message"],
            "Environment is ready, but the hosts entry for Shop.test was not added, so the app uses its localhost "
            "address. Reason: Could not request admin access: pkexec is not installed; install the pkexec package "
            "(policykit-1 on older Debian)");
  const auto stored = db::Database::open().get_project(project_.id);
  EXPECT_EQ(stored->status, models::ProjectStatus::Running);
  EXPECT_EQ(stored->url, "http://localhost:49153");
  EXPECT_EQ(last_audit_row(), "start null null null");
}

// A failure outside the steps (here the container list at the build's end) is stored as error
// while the start holds its lock: never left "starting", to be read later as cut off.
TEST_F(McpToolsTest, AStartThatFailsOutsideItsStepsIsStoredAsError) {
  // A project of its own, whose containers the engine cannot list.
  testing::TempDir folder;
  auto till = testing::stored_project("Till", folder.path().string());
  till.stack = models::ProjectStack::Javascript;
  db::Database::open().update_project(till);
  fakes_.on("docker", {"ps"}, {.err = "list boom\n", .exit_code = 1});
  fakes_.on("docker", {"port", "harvoke-till-app", "5173"}, {.out = "127.0.0.1:49153\n"});

  const auto answer = call("start", {{"project_id", till.id}});
  EXPECT_TRUE(answer.starts_with("error: docker ps -a") && answer.ends_with("failed: list boom")) << answer;
  const auto stored = db::Database::open().get_project(till.id);
  EXPECT_EQ(stored->status, models::ProjectStatus::Error);
  EXPECT_EQ(stored->url, std::nullopt);
  EXPECT_FALSE(interrupted_starts::marked(till.id));
  EXPECT_FALSE(running_starts::running(till.id));
}

// The desktop program's live checks honour the mark the start holds; so does the status tool.
TEST_F(McpToolsTest, StartHoldsTheRunningStartMarkUntilItsOutcomeIsStored) {
  testing::TempDir folder;
  project_.path = folder.path().string();
  db::Database::open().update_project(project_);
  // The build's first step waits, then fails.
  fakes_.on("docker", {"network", "inspect"}, {.exit_code = 1, .delay_ms = 1500});
  fakes_.on("docker", {"network", "create"}, {.err = "network boom", .exit_code = 1});
  auto started = std::async(std::launch::async, [&] { return call("start", Json::object()); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!running_starts::running(project_.id) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(running_starts::running(project_.id));
  EXPECT_EQ(json_form::parse(call("status", Json::object()))["status"], "starting");

  EXPECT_EQ(json_form::parse(started.get())["status"], "error");
  EXPECT_FALSE(running_starts::running(project_.id));
  EXPECT_EQ(db::Database::open().get_project(project_.id)->status, models::ProjectStatus::Error);
}

TEST_F(McpToolsTest, FailuresBeforeTheAuditStepWriteNoRow) {
  EXPECT_EQ(call("exec", Json{{"command", "   "}}), "error: command cannot be empty");
  EXPECT_EQ(call("logs", Json{{"source", "mail"}}), "error: Unknown log source 'mail'");
  // A NUL would cut the text short on its way to docker; the rest would still run.
  const std::string cut("select 1;\0delete from users", 28);
  EXPECT_EQ(call("sql", Json{{"sql", cut}}),
            "error: failed to deserialize parameters: invalid value: `sql` holds a NUL byte");
  EXPECT_EQ(call("exec", Json{{"command", cut}}),
            "error: failed to deserialize parameters: invalid value: `command` holds a NUL byte");
  EXPECT_EQ(last_audit_row(), "(none)");
  EXPECT_TRUE(fakes_.args("docker").empty());
}

}  // namespace
}  // namespace harvoke
