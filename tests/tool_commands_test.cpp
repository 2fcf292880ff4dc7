// The profiling, tunnel, shell, editor and AI-connection commands: their registration and
// arguments, the lookup they share, and the profiling, shell and editor bodies.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "db.h"
#include "support/command_fixture.h"

namespace harvoke {
namespace {

namespace fs = std::filesystem;
using testing::Args;

// Commands are called by name with JSON arguments, and outcome turns the answer into one text:
// "ok: " and the JSON value, or "error: " and the message. The tests use shop_ as the stored
// project and check the fakes' recorded calls for what was really run.
class ToolCommandsTest : public testing::CommandTest {
 protected:
  // Where the script for a container is written, such as .harvoke/shell-harvoke-shop-app.sh in the
  // temporary home.
  fs::path launcher(const std::string& container) const {
    return home_.home() / ".harvoke" / ("shell-" + container + ".sh");
  }
};

TEST_F(ToolCommandsTest, ArgumentsAreReadWithTheirKeysAndTypes) {
  const std::string id = shop_.id;
  // Command, arguments, and how the error text must begin. A null id counts as missing, and keys
  // must match exactly: "ID" does not serve as id, nor "project_id" as projectId. For limit, -1 is
  // an integer outside the range of u32 and so an invalid value, while 2.5 is already the wrong
  // type. Some entries stop early, as with the options "fast", and pin down only the argument and
  // the command.
  const std::vector<std::tuple<std::string, Json, std::string>> cases = {
      {"get_profiling_status", Json::object(), "`id` for command `get_profiling_status`: missing required key id"},
      {"enable_profiling", {{"id", 5}}, "`id` for command `enable_profiling`: invalid type: integer `5`, expected a string"},
      {"disable_profiling", {{"id", nullptr}}, "`id` for command `disable_profiling`: missing required key id"},
      {"list_profiling_reports", {{"ID", id}}, "`id` for command `list_profiling_reports`: missing required key id"},
      {"list_profiling_queries", {{"id", true}}, "`id` for command `list_profiling_queries`: invalid type: boolean"},
      {"get_expose_status", Json::object(), "`id` for command `get_expose_status`: missing required key id"},
      {"expose_environment", {{"id", id}}, "`options` for command `expose_environment`: missing required key options"},
      {"expose_environment", {{"id", id}, {"options", "fast"}}, "`options` for command `expose_environment`: "},
      {"expose_environment", {{"id", id}, {"options", {{"timeout_minutes", -1}}}},
       "`options` for command `expose_environment`: "},
      {"stop_expose", {{"id", 1.5}}, "`id` for command `stop_expose`: invalid type: floating point `1.5`"},
      {"open_container_shell", {{"id", id}, {"target", "shell"}},
       "`target` for command `open_container_shell`: unknown variant `shell`, expected one of `app`, `queue`, `db`"},
      {"open_container_shell", {{"id", id}, {"containerName", 5}},
       "`containerName` for command `open_container_shell`: invalid type: integer `5`, expected a string"},
      {"open_project_in_ide", {{"projectPath", shop_.path}},
       "`ideId` for command `open_project_in_ide`: missing required key ideId"},
      {"open_project_in_ide", {{"ideId", "vscode"}},
       "`projectPath` for command `open_project_in_ide`: missing required key projectPath"},
      {"connect_ai", Json::object(), "`id` for command `connect_ai`: missing required key id"},
      {"open_project_in_cursor_with_ai", Json::array(),
       "`id` for command `open_project_in_cursor_with_ai`: missing required key id"},
      {"check_ai_connected", {{"id", 5}}, "`id` for command `check_ai_connected`: invalid type: integer `5`"},
      {"get_audit_log", {{"project_id", id}}, "`projectId` for command `get_audit_log`: missing required key projectId"},
      {"get_audit_log", {{"projectId", id}, {"limit", -1}},
       "`limit` for command `get_audit_log`: invalid value: integer `-1`, expected u32"},
      {"get_audit_log", {{"projectId", id}, {"limit", 2.5}},
       "`limit` for command `get_audit_log`: invalid type: floating point `2.5`, expected u32"},
  };
  for (const auto& [name, args, expected] : cases) {
    const std::string answered = outcome(name, args);
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // answer begins with the expected text. The rest of the answer is free and is printed on
    // failure.
    EXPECT_EQ(answered.rfind("error: invalid args " + expected, 0), 0u) << answered;
  }
  // Arguments are read before any work: no fake program has run, and the stored project is
  // unchanged.
  EXPECT_TRUE(fakes().calls().empty());
  EXPECT_EQ(Json(stored_shop()), Json(shop_));
}

TEST_F(ToolCommandsTest, CommandsTakingAnIdAnswerProjectNotFoundBeforeAnyWork) {
  // With a terminal present, a shell opened by mistake would show up among the recorded calls
  // below.
  fakes().install("x-terminal-emulator");
  const std::vector<std::pair<std::string, Json>> cases = {
      {"get_profiling_status", Json::object()},
      {"enable_profiling", Json::object()},
      {"disable_profiling", Json::object()},
      {"list_profiling_reports", Json::object()},
      {"list_profiling_queries", Json::object()},
      {"get_expose_status", Json::object()},
      {"expose_environment", {{"options", Json::object()}}},
      {"stop_expose", Json::object()},
      {"open_container_shell", {{"containerName", "harvoke-shop-app"}}},
      {"connect_ai", Json::object()},
      {"open_project_in_cursor_with_ai", Json::object()},
      // Not false: the lookup comes first.
      {"check_ai_connected", Json::object()},
  };
  // Taken by value, since the id is added to the arguments and the table is const.
  for (auto [name, args] : cases) {
    SCOPED_TRACE(name);
    args["id"] = "no-such-project";
    EXPECT_EQ(outcome(name, args), "error: Project not found");
  }
  // The unknown id stops the command before a program is run or a launcher script is written.
  EXPECT_TRUE(fakes().calls().empty());
  EXPECT_FALSE(fs::exists(home_.home() / ".harvoke"));
}

TEST_F(ToolCommandsTest, APoisonedLockFailsTheLookup) {
  // Throwing while the database is held poisons its lock for the rest of this test. The project is
  // still stored, so the commands below must report the lock and not a missing project.
  EXPECT_THROW(state_.db.with([](db::Database&) { throw std::logic_error("broke off half-way"); }), std::logic_error);
  for (const char* name : {"get_profiling_status", "get_expose_status", "stop_expose", "open_container_shell",
                           "connect_ai", "check_ai_connected"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(outcome(name, {{"id", shop_.id}}), "error: poisoned lock: another task failed inside");
  }
  EXPECT_TRUE(fakes().calls().empty());
}

TEST_F(ToolCommandsTest, ProfilingAnswersTheStoppedAppAsNotInstalledWithEmptyLists) {
  // The answers are compared as whole texts, so the order of the keys and the explicit nulls count
  // too. A stopped app is a normal answer here and not an error.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"get_profiling_status", R"(ok: {"installed":false,"app_url":null,"warning":null})"},
      {"list_profiling_reports", R"(ok: {"reports":[]})"},
      {"list_profiling_queries", R"(ok: {"queries":[]})"},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(outcome(name, {{"id", shop_.id}}), expected) << name;
  }
  // Asking for the status and the lists must not write to the project.
  EXPECT_EQ(Json(stored_shop()), Json(shop_));
}

TEST_F(ToolCommandsTest, ProfilingIsRefusedForJavaScriptProjects) {
  shop_.stack = models::ProjectStack::Javascript;
  store(shop_);
  // Read back after storing, so the comparison at the end is with the row as the store holds it.
  shop_ = stored_shop();
  EXPECT_EQ(outcome("enable_profiling", {{"id", shop_.id}}), "error: Profiling is only available for Laravel projects.");
  // The refusal comes before docker is called.
  EXPECT_TRUE(docker_calls().empty());
  // Switching off what can never be on is no failure.
  EXPECT_EQ(outcome("disable_profiling", {{"id", shop_.id}}), R"(ok: {"installed":false,"app_url":null,"warning":null})");
  EXPECT_EQ(Json(stored_shop()), Json(shop_));
}

TEST_F(ToolCommandsTest, AContainerShellOpensTheNamedContainerElseTheTargetsElseTheApps) {
  fakes().install("x-terminal-emulator");
  // Answers for whichever container is asked about, so the cases differ only in the container that
  // gets chosen.
  fakes().on("docker", {"inspect", "-f", "{{.State.Running}}"}, {.out = "true\n"});
  struct Case {
    Json args;
    std::string container;
  };
  // A container name wins over a target: "db" together with harvoke-shop-app opens the app. Null
  // counts as not given, and with neither argument the app is opened. The target "queue" means the
  // first worker, so the second one is reached by its name.
  const std::vector<Case> cases = {
      {{{"target", "db"}, {"containerName", "harvoke-shop-app"}}, "harvoke-shop-app"},
      {Json::object(), "harvoke-shop-app"},
      {{{"target", nullptr}, {"containerName", nullptr}}, "harvoke-shop-app"},
      {{{"target", "queue"}}, "harvoke-shop-queue-1"},
      {{{"target", "db"}}, "harvoke-shop-db"},
      {{{"containerName", "harvoke-shop-queue-2"}}, "harvoke-shop-queue-2"},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.args.dump());
    // Without this, the calls of earlier cases would still be in the list that is compared as a
    // whole below.
    fakes().clear_calls();
    c.args["id"] = shop_.id;
    EXPECT_EQ(outcome("open_container_shell", c.args), "ok: null");
    // Exactly one terminal must have been started, on the script of the chosen container.
    EXPECT_EQ(fakes().args("x-terminal-emulator"), (std::vector<Args>{{"-e", launcher(c.container).string()}}));
  }
}

TEST_F(ToolCommandsTest, AContainerShellRefusesOtherProjectsAndStoppedContainers) {
  fakes().install("x-terminal-emulator");
  // No docker rule reports a running container in this test, so the project's own container is
  // refused as stopped. The other name shares the beginning "harvoke-shop" but belongs to a
  // different project, and is refused for that.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"harvoke-shopping-app", "error: Container harvoke-shopping-app is not one of this project's containers."},
      {"harvoke-shop-app", "error: Container harvoke-shop-app is not running."},
  };
  for (const auto& [container, expected] : cases) {
    EXPECT_EQ(outcome("open_container_shell", {{"id", shop_.id}, {"containerName", container}}), expected);
  }
  // Neither refusal may get as far as starting the terminal.
  EXPECT_TRUE(fakes().args("x-terminal-emulator").empty());
}

TEST_F(ToolCommandsTest, EditorsAreListedAndOpenedFromTheInstalledOnes) {
  EXPECT_EQ(outcome("list_installed_ides", Json::object()), "ok: []");
  // No editor is installed yet, so both ids get the same answer, which repeats the id as it was
  // given.
  for (const std::string id : {"cursor", "notepad"}) {
    EXPECT_EQ(outcome("open_project_in_ide", {{"projectPath", shop_.path}, {"ideId", id}}),
              "error: IDE '" + id + "' is not installed");
  }

  // Installed in the middle of the test: the next listing must find it, so the empty list from
  // before may not be remembered.
  const auto code = fakes().install("code");
  const auto listed = call("list_installed_ides", Json::object());
  // Stops the test here when there is no answer or it is an error, since the value is read next.
  ASSERT_TRUE(listed && listed->ok);
  // Dumping the path as JSON adds its quotes and escapes, so the expected text stays valid
  // whatever the temporary folder is called.
  EXPECT_EQ(listed->value, Json::parse(R"([{"id":"vscode","name":"VS Code","app_path":)" + Json(code.string()).dump() + "}]"));
  // Any folder opens, whether or not a project lives there.
  const std::string elsewhere = folder_.path() / "not a project";
  EXPECT_EQ(outcome("open_project_in_ide", {{"projectPath", elsewhere}, {"ideId", "vscode"}}), "ok: null");
  // The path holds spaces and must still reach the editor as a single argument.
  EXPECT_EQ(fakes().args("code"), (std::vector<Args>{{elsewhere}}));
}

}  // namespace
}  // namespace harvoke
