/*
 * Runs the AI commands by name through the command fixture and checks their JSON answers together
 * with the files they leave in a temporary home and project folder. The fixture names a program
 * file through an environment variable, connecting installs it and writes the editor
 * configuration, and the tests read both back. Audit rows go in through a separate database
 * connection and are read through the command, so the two sides meet in the database file. One
 * test starts background work and has to wait for its last visible effect before it ends.
 */
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "db.h"
#include "mcp_connect.h"
#include "support/command_fixture.h"
#include "text.h"

namespace harvoke {
namespace {

namespace fs = std::filesystem;
using mcp_connect::McpConnectManager;

// The answer expected when the configuration was written but Cursor did not open; connect_ai words
// its own success differently.
const std::string kConfigured = "Harvoke AI configured. Open the project in Cursor and enable harvoke under Settings → Tools → MCP.";

// The MCP server program comes from a finished build named by HARVOKE_MCP_BINARY.
class AiCommandsTest : public testing::CommandTest {
 protected:
  AiCommandsTest() : program_("HARVOKE_MCP_BINARY", build_.write("harvoke-mcp", "program").string()) {
    // Writing the file does not make it a program, so the execute bits are set here; the
    // connection check rejects an installed program without them.
    fs::permissions(build_.path() / "harvoke-mcp", fs::perms(0755));
  }

  fs::path installed() const { return home_.home() / ".harvoke" / "bin" / "harvoke-mcp"; }
  fs::path cursor_config() const { return fs::path(shop_.path) / ".cursor" / "mcp.json"; }
  std::string connected_outcome() { return outcome("check_ai_connected", {{"id", shop_.id}}); }

  // Audit rows as the MCP server writes them: over a connection of its own.
  void audit_rows(const std::string& project_id, int count) {
    // One transaction around the loop: the rows become visible to other connections together, and
    // 300 inserts cost one commit instead of 300.
    auto db = db::Database::open();
    db.connection().execute("BEGIN");
    for (int i = 0; i < count; ++i) db.insert_audit_entry(project_id, "exec", "php artisan test", "harvoke-shop-app", 0);
    db.connection().execute("COMMIT");
  }
  // Keeps the ids in the order of the answer, so comparing the result checks the sorting as well
  // as the selection.
  std::vector<int64_t> audit_ids(Json args) {
    const auto answer = call("get_audit_log", std::move(args));
    EXPECT_TRUE(answer && answer->ok) << answer->value;
    std::vector<int64_t> ids;
    for (const auto& entry : answer->value) ids.push_back(entry["id"].get<int64_t>());
    return ids;
  }
  // Counts down from the newest id: descending(605, 3) gives 605, 604, 603, and a count of 0 gives
  // an empty list.
  static std::vector<int64_t> descending(int64_t from, int64_t count) {
    std::vector<int64_t> ids;
    for (int64_t id = from; id > from - count; --id) ids.push_back(id);
    return ids;
  }

  // Has to stay declared before program_, whose initialiser writes into this folder: members are
  // built in declaration order.
  testing::TempDir build_;
  testing::ScopedEnv program_;
};

TEST_F(AiCommandsTest, ConnectWritesTheEditorFilesAndTheCheckFollowsTheirHealth) {
  EXPECT_EQ(connected_outcome(), "ok: false");

  const auto answer = call("connect_ai", {{"id", shop_.id}});
  ASSERT_TRUE(answer && answer->ok) << answer->value;
  EXPECT_EQ(answer->value["success"], true);
  EXPECT_EQ(answer->value["cursor_opened"], false);
  EXPECT_EQ(answer->value["message"], "Harvoke AI is configured for this project.");
  EXPECT_EQ(answer->value["mcp_binary"], installed().string());
  EXPECT_EQ(answer->value["cursor_config"], cursor_config().string());
  // Same content as the file in the build folder, so the home holds a copy and not merely a
  // reference to the build.
  EXPECT_EQ(testing::read_file(installed()), "program");
  EXPECT_EQ(connected_outcome(), "ok: true");

  // A program that fails verification (here: no longer executable) is no sound connection.
  fs::permissions(installed(), fs::perms(0644));
  EXPECT_EQ(connected_outcome(), "ok: false");
  fs::remove(installed());
  EXPECT_EQ(connected_outcome(), "ok: false");
  // Connecting and checking leave the stored project row as it was; the JSON form compares its
  // serialised fields in one go.
  EXPECT_EQ(Json(stored_shop()), Json(shop_));
}

TEST_F(AiCommandsTest, DeletingAProjectRemovesOnlyItsClaudeDesktopServer) {
  const fs::path claude = home_.home() / ".config" / "Claude" / "claude_desktop_config.json";
  fs::create_directories(claude.parent_path());
  // The theme key and the "fs" server belong to the user and have to survive two connects and one
  // deletion. The temporary stream closes at the end of this statement, so the text is on disk
  // before any command reads it.
  std::ofstream(claude) << R"({"theme": "dark", "mcpServers": {"fs": {"command": "npx", "args": ["-y"]}}})";
  models::Project other = shop_;
  other.id = "other-id";
  other.name = "Other";
  // A folder of its own, because the projects table accepts each path only once.
  other.path = folder_.write("other/package.json", "{}").parent_path().string();
  other.domain = "other.test";
  other.engine_names = {"harvoke-other", "other"};
  state_.db.with([&](db::Database& db) { db.insert_project(other); });
  for (const auto& id : {shop_.id, other.id}) ASSERT_TRUE(call("connect_ai", {{"id", id}})->ok);

  EXPECT_EQ(outcome("delete_project", {{"id", shop_.id}}), "ok: null");
  const auto config = nlohmann::json::parse(testing::read_file(claude));
  EXPECT_EQ(config["theme"], "dark");
  EXPECT_EQ(config["mcpServers"]["fs"], nlohmann::json::parse(R"({"command": "npx", "args": ["-y"]})"));
  EXPECT_EQ(config["mcpServers"]["harvoke-other-id"]["env"]["HARVOKE_PROJECT_ID"], "other-id");
  // One server at the start, two added by connecting, one removed with its project: "fs" and the
  // other project's entry remain.
  EXPECT_EQ(config["mcpServers"].size(), 2u) << config.dump();
  EXPECT_EQ(config.size(), 2u) << config.dump();
  // The deleted project's own folder keeps its Cursor files.
  EXPECT_TRUE(fs::exists(cursor_config()));
}

TEST_F(AiCommandsTest, ConnectWithoutTheProgramWritesNoEditorFile) {
  // Overrides the fixture's value until the end of this test with a path at which no file was
  // written.
  testing::ScopedEnv missing("HARVOKE_MCP_BINARY", (build_.path() / "missing").string());
  for (const char* name : {"connect_ai", "open_project_in_cursor_with_ai"}) {
    const std::string answered = outcome(name, {{"id", shop_.id}});
    EXPECT_TRUE(text::starts_with(answered, "error: Could not find harvoke-mcp binary.")) << answered;
  }
  EXPECT_FALSE(fs::exists(fs::path(shop_.path) / ".cursor"));
  // The failure comes before any outside program is called, so not even Cursor is tried.
  EXPECT_TRUE(fakes().calls().empty());
}

TEST_F(AiCommandsTest, OpeningInCursorReportsWhetherCursorOpened) {
  const auto missing = call("open_project_in_cursor_with_ai", {{"id", shop_.id}});
  ASSERT_TRUE(missing && missing->ok) << missing->value;
  EXPECT_EQ(missing->value["success"], true);
  EXPECT_EQ(missing->value["cursor_opened"], false);
  EXPECT_EQ(missing->value["message"], kConfigured);

  // The same command is repeated with a cursor program now available; the earlier call shows that
  // its absence still counts as success.
  fakes().install("cursor");
  const auto opened = call("open_project_in_cursor_with_ai", {{"id", shop_.id}});
  ASSERT_TRUE(opened && opened->ok) << opened->value;
  EXPECT_EQ(opened->value["cursor_opened"], true);
  EXPECT_EQ(opened->value["message"], "Cursor opened. First time only: enable harvoke under Cursor Settings → Tools → MCP.");
  EXPECT_EQ(fakes().args("cursor"), (std::vector<testing::Args>{{shop_.path}}));
}

TEST_F(AiCommandsTest, MaintainRunsAPassInTheBackground) {
  // Seeds a configuration with an outdated program path, so the pass has something to correct and
  // the loop below has a change to wait for.
  McpConnectManager::write_cursor_config(shop_, "/old/place/harvoke-mcp");
  EXPECT_EQ(outcome("maintain_ai", Json::object()), "ok: null");
  // The pass's last step rewrites the one connected project's configuration; once it shows,
  // the pass no longer touches the temporary home.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!text::contains(testing::read_file(cursor_config()), installed().string())) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the pass never ran";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(testing::read_file(installed()), "program");
}

TEST_F(AiCommandsTest, TheAuditLogReadsTheNewestRowsOfOneProject) {
  // Ids follow insertion: 1 to 300 for the shop, 301 to 305 for "other", then 306 to 605 for the
  // shop again.
  audit_rows(shop_.id, 300);
  audit_rows("other", 5);
  audit_rows(shop_.id, 300);  // ids 306 to 605
  const std::string id = shop_.id;
  struct Case {
    Json args;
    std::vector<int64_t> ids;
  };
  // A missing or null limit means 50 rows, 0 is raised to 1, and 1000 is cut to 500. An unknown
  // project gives an empty list, not an error.
  const std::vector<Case> cases = {
      {{{"projectId", id}}, descending(605, 50)},
      {{{"projectId", id}, {"limit", nullptr}}, descending(605, 50)},
      {{{"projectId", id}, {"limit", 0}}, descending(605, 1)},
      {{{"projectId", id}, {"limit", 3}}, descending(605, 3)},
      {{{"projectId", id}, {"limit", 1000}}, [] {
         // The 500 newest shop rows are 605 down to 306, then 300 down to 101; the gap is the five
         // rows of the other project.
         auto ids = descending(605, 300);
         const auto older = descending(300, 200);
         ids.insert(ids.end(), older.begin(), older.end());
         return ids;
       }()},
      {{{"projectId", "other"}}, descending(305, 5)},
      {{{"projectId", "no-such-project"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(audit_ids(c.args), c.ids);
  }
  const auto answer = call("get_audit_log", {{"projectId", "other"}, {"limit", 1}});
  ASSERT_TRUE(answer && answer->ok);
  EXPECT_EQ(answer->value[0]["project_id"], "other");
  EXPECT_EQ(answer->value[0]["tool"], "exec");
  EXPECT_EQ(answer->value[0]["command"], "php artisan test");
  EXPECT_EQ(answer->value[0]["container"], "harvoke-shop-app");
  EXPECT_EQ(answer->value[0]["exit_code"], 0);
}

TEST_F(AiCommandsTest, TheAuditLogNeverTakesTheProgramsLock) {
  audit_rows(shop_.id, 2);
  // An exception thrown inside with() poisons the program's database lock. The audit log still
  // answers afterwards, so it does not go through that lock, while check_ai_connected reports the
  // poisoning.
  EXPECT_THROW(state_.db.with([](db::Database&) { throw std::logic_error("broke off half-way"); }), std::logic_error);
  EXPECT_EQ(audit_ids({{"projectId", shop_.id}}), descending(2, 2));
  EXPECT_EQ(connected_outcome(), "error: poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace harvoke
