#include "mcp_connect.h"

#include <fstream>
#include <map>
#include <regex>

#include <gtest/gtest.h>

#include "db.h"
#include "support/error_of.h"
#include "support/fake_tools.h"
#include "support/ordinary_user.h"
#include "support/temp_dir.h"
#include "text.h"

namespace harvoke::mcp_connect {
namespace {

namespace fs = std::filesystem;
using testing::error_of;
using testing::read_file;

// The project's mcp.json names its server plainly "harvoke" and carries this id in the
// environment; the Claude file, shared by all projects, has it in the server's name as well.
const std::string kId = "7d0a3c5e-1b2f-4e6a-9c8d-0f1e2d3c4b5a";

// The whole rules file for the fixture's project. Only the path is a parameter: the name, domain
// and container names are written out, so a change to shop_ has to be repeated here. Compare it
// with text that went through without_time, because the stamp reads "(time)".
std::string rules_golden(const std::string& path) {
  return "---\n"
         "description: Harvoke local development environment for this project\n"
         "globs:\n"
         "alwaysApply: true\n"
         "---\n"
         "\n"
         "# Harvoke Environment\n"
         "\n"
         "This project runs in Harvoke-managed Docker containers. Use the **harvoke** MCP server for all environment "
         "operations.\n"
         "\n"
         "_Last updated: (time)_\n"
         "\n"
         "## Project\n"
         "\n"
         "- **Name:** My Shop\n"
         "- **Path:** " + path + "\n"
         "- **Stack:** Laravel\n"
         "- **Domain:** my-shop.test\n"
         "\n"
         "## Containers\n"
         "\n"
         "| Role | Container |\n"
         "|------|-----------|\n"
         "| App (PHP) | `harvoke-my-shop-app` |\n"
         "| Database | `harvoke-my-shop-db` |\n"
         "| Queue | `harvoke-my-shop-queue-1` |\n"
         "\n"
         "## Commands\n"
         "\n"
         "Use MCP tools (`exec`, `sql`, `logs`, `status`, `start`, `stop`) — do not run `php artisan` or `npm` "
         "directly on the host.\n"
         "\n"
         "- App workdir inside container: `/var/www/html`\n"
         "- Example: `php artisan test`, `php artisan migrate`, `composer install`, `npm run build`\n"
         "- Logs: use `logs` tool with source `laravel` or `app`\n"
         "\n"
         "## Notes\n"
         "\n"
         "- Full access to the isolated dev environment is intentional.\n"
         "- Start the environment with `start` if containers are not running.\n";
}

// The rules file's time stamp, the one line that changes on every write.
const std::regex kUpdatedLine(R"(_Last updated: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00_)");

// A stamp such as 2026-01-01T10:00:00.123+00:00 becomes "(time)". One in another form, say with
// two fraction digits or another offset, is left as it is, so the comparison with the golden text
// fails on it.
std::string without_time(const std::string& rules) {
  return std::regex_replace(rules, kUpdatedLine, "_Last updated: (time)_");
}

// One server entry as the pretty printer writes it, keys in alphabetical order. The indent also
// precedes the opening brace, so callers that put the entry behind a key on the same line pass
// four spaces and cut them off again with substr(4).
std::string server_entry_text(const std::string& indent, const std::string& command, const std::string& id) {
  return indent + "{\n" +
         indent + "  \"args\": [\n" +
         indent + "    \"serve\"\n" +
         indent + "  ],\n" +
         indent + "  \"command\": \"" + command + "\",\n" +
         indent + "  \"env\": {\n" +
         indent + "    \"HARVOKE_PROJECT_ID\": \"" + id + "\"\n" +
         indent + "  },\n" +
         indent + "  \"type\": \"stdio\"\n" +
         indent + "}";
}

// The files that a JSON file set aside as not JSON left beside it.
std::vector<std::string> set_aside(const fs::path& file) {
  std::vector<std::string> contents;
  // The iterator throws when the folder does not exist, so callers need the file's folder in
  // place. The order of entries is unspecified; the tests expect one copy at most, so it does not
  // matter to them.
  for (const auto& entry : fs::directory_iterator(file.parent_path())) {
    if (text::starts_with(entry.path().filename().string(), file.filename().string() + ".invalid-")) {
      contents.push_back(read_file(entry.path()));
    }
  }
  return contents;
}

// Members are built in the order of their declaration, and named_ is initialised with a file
// written into build_, so build_ has to stay declared before it.
class McpConnectTest : public ::testing::Test {
 protected:
  McpConnectTest() : named_("HARVOKE_MCP_BINARY", build_.write("harvoke-mcp", "program").string()) {
    fs::permissions(build_.path() / "harvoke-mcp", fs::perms(0755));
    shop_.id = kId;
    shop_.name = "My Shop";
    shop_.path = folder_.path().string();
    shop_.domain = "my-shop.test";
    shop_.created_at = shop_.updated_at = "2026-01-01T10:00:00+00:00";
  }

  // The path that configurations must name as their command: the installed copy, not the file
  // HARVOKE_MCP_BINARY points to.
  std::string installed() const { return (home_.home() / ".harvoke" / "bin" / "harvoke-mcp").string(); }
  fs::path cursor(const std::string& name) const { return folder_.path() / ".cursor" / name; }
  fs::path rules() const { return folder_.path() / ".cursor" / "rules" / "harvoke.mdc"; }
  // One file for the user, not for the project, so the servers of several projects meet in it.
  fs::path claude() const { return home_.home() / ".config" / "Claude" / "claude_desktop_config.json"; }
  fs::path user_cursor() const { return home_.home() / ".cursor" / "mcp.json"; }
  // The entry's own first indent is cut because it follows the key; its later lines keep theirs.
  std::string project_config_golden(const std::string& command) const {
    return "{\n  \"mcpServers\": {\n    \"harvoke\": " + server_entry_text("    ", command, kId).substr(4) + "\n  }\n}\n";
  }

  testing::TempHome home_;
  testing::TempDir folder_;
  testing::TempDir build_;
  testing::ScopedEnv named_;
  testing::FakeTools fakes_;
  models::Project shop_;
};

TEST_F(McpConnectTest, ConnectWritesEveryEditorFile) {
  const auto result = McpConnectManager::connect(shop_);

  EXPECT_TRUE(result.success);
  EXPECT_EQ(result.mcp_binary, installed());
  EXPECT_EQ(result.cursor_config, cursor("mcp.json").string());
  EXPECT_EQ(result.claude_config, claude().string());
  EXPECT_EQ(result.rules_file, rules().string());
  // Plain connect leaves Cursor closed; connect_and_open_cursor is the call that starts it.
  EXPECT_FALSE(result.cursor_opened);
  EXPECT_EQ(result.message, "Harvoke AI is configured for this project.");

  EXPECT_EQ(read_file(installed()), "program");
  EXPECT_EQ(read_file(cursor("mcp.json")), project_config_golden(installed()));
  EXPECT_EQ(read_file(cursor("permissions.json")), "{\n  \"mcpAllowlist\": [\n    \"harvoke:*\"\n  ]\n}\n");
  EXPECT_EQ(read_file(claude()), "{\n  \"mcpServers\": {\n    \"harvoke-" + kId + "\": " +
                                     server_entry_text("    ", installed(), kId).substr(4) + "\n  }\n}\n");
  EXPECT_EQ(without_time(read_file(rules())), rules_golden(shop_.path));
  // The comparison above would also pass if the file held the words "(time)" itself; this proves
  // that a real stamp was written.
  EXPECT_TRUE(std::regex_search(read_file(rules()), kUpdatedLine));
  // The user's own Cursor configuration is repaired, never created.
  EXPECT_FALSE(fs::exists(user_cursor()));
}

TEST_F(McpConnectTest, ConnectingTwiceChangesOnlyTheTimeStamp) {
  McpConnectManager::connect(shop_);
  // Compared byte for byte, so a second run that added another server or allowlist entry, or
  // reordered keys, would show.
  const std::vector<fs::path> files{cursor("mcp.json"), cursor("permissions.json"), claude()};
  std::vector<std::string> first;
  for (const auto& file : files) first.push_back(read_file(file));
  const std::string first_rules = without_time(read_file(rules()));

  McpConnectManager::connect(shop_);
  for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(read_file(files[i]), first[i]) << files[i];
  EXPECT_EQ(without_time(read_file(rules())), first_rules);
}

TEST_F(McpConnectTest, TheAllowlistKeepsItsTextsAndGainsThePatternOnce) {
  struct Case {
    std::string before;
    std::string after;
  };
  // In turn: the 5 is dropped because it is not text, the other pattern stays, and keys come out
  // sorted at both levels; "HarVoke:*" already counts as the pattern, whatever its case; a single
  // text becomes a list; null and an empty file are filled with the default.
  const std::vector<Case> cases{
      {R"({"zeta": 1, "mcpAllowlist": [5, "other:*"], "alpha": {"b": 2, "a": 1}})",
       "{\n  \"alpha\": {\n    \"a\": 1,\n    \"b\": 2\n  },\n  \"mcpAllowlist\": [\n    \"other:*\",\n"
       "    \"harvoke:*\"\n  ],\n  \"zeta\": 1\n}\n"},
      {R"({"mcpAllowlist": ["HarVoke:*"]})", "{\n  \"mcpAllowlist\": [\n    \"HarVoke:*\"\n  ]\n}\n"},
      {R"({"mcpAllowlist": "harvoke:*"})", "{\n  \"mcpAllowlist\": [\n    \"harvoke:*\"\n  ]\n}\n"},
      {"null", "{\n  \"mcpAllowlist\": [\n    \"harvoke:*\"\n  ]\n}\n"},
      {"", "{\n  \"mcpAllowlist\": [\n    \"harvoke:*\"\n  ]\n}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    folder_.write(".cursor/permissions.json", c.before);
    McpConnectManager::connect(shop_);
    EXPECT_EQ(read_file(cursor("permissions.json")), c.after);
    // None of these forms counts as damaged, not even null or an empty file, so no copy is left
    // beside it.
    EXPECT_TRUE(set_aside(cursor("permissions.json")).empty());
  }
}

TEST_F(McpConnectTest, AFileThatIsNotAJsonObjectIsSetAsideBeforeTheDefaultIsWritten) {
  struct Case {
    std::string name;
    fs::path file;
    std::string content;
  };
  // Both text that does not parse and JSON of the wrong shape are set aside: a list where the
  // servers object belongs, or a list at the top.
  const std::vector<Case> cases{
      {"project configuration", cursor("mcp.json"), "{\"mcpServers\": {"},
      {"project configuration with a list of servers", cursor("mcp.json"), R"({"mcpServers": ["x"]})"},
      {"permissions", cursor("permissions.json"), "mcpAllowlist = harvoke"},
      {"permissions holding a list", cursor("permissions.json"), R"(["harvoke:*"])"},
      {"Claude Desktop configuration", claude(), "{'mcpServers': {}}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both folders are cleared because two cases may share a file: the copy set aside for the
    // first mcp.json case would otherwise be counted in the second.
    fs::remove_all(folder_.path() / ".cursor");
    fs::remove_all(claude().parent_path());
    fs::create_directories(c.file.parent_path());
    std::ofstream(c.file) << c.content;

    McpConnectManager::connect(shop_);
    // Exactly one copy, holding the old content unchanged, so the user can still recover it.
    EXPECT_EQ(set_aside(c.file), std::vector<std::string>{c.content});
    EXPECT_NE(read_file(c.file), c.content);
    EXPECT_TRUE(text::contains(read_file(c.file), "harvoke"));
  }
}

TEST_F(McpConnectTest, TheUsersCursorConfigurationIsOnlyRepaired) {
  struct Case {
    std::string before;
    std::string after;
    std::vector<std::string> set_aside;
  };
  const std::string kDefault = "{\n  \"mcpServers\": {}\n}\n";
  // JSON that parses stays byte for byte, neither reformatted nor given a harvoke server, and that
  // includes a list, which in the project's own files would be set aside. Blanks alone are
  // replaced without a copy, while text cut off halfway is kept as a copy first.
  const std::vector<Case> cases{
      {R"({"mcpServers":{"other":{"command":"x"}},"b":1})", R"({"mcpServers":{"other":{"command":"x"}},"b":1})", {}},
      {"[]", "[]", {}},
      {" \n\t", kDefault, {}},
      {"{\"mcpServers\": ", kDefault, {"{\"mcpServers\": "}},
  };
  // Two characters for the opening line, 18 for the mcpServers line, its line break, and two for
  // the closing line: 2 + 18 + 1 + 2 = 23.
  EXPECT_EQ(kDefault.size(), 23u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    fs::remove_all(user_cursor().parent_path());
    fs::create_directories(user_cursor().parent_path());
    std::ofstream(user_cursor()) << c.before;
    McpConnectManager::connect(shop_);
    EXPECT_EQ(read_file(user_cursor()), c.after);
    EXPECT_EQ(set_aside(user_cursor()), c.set_aside);
  }
}

TEST_F(McpConnectTest, ClaudeDesktopKeepsItsOtherServersAndGainsOnePerProject) {
  fs::create_directories(claude().parent_path());
  std::ofstream(claude()) << R"({"theme": "dark", "mcpServers": {"fs": {"command": "npx"}}})";
  McpConnectManager::connect(shop_);
  // Only the id differs, so the second connect rewrites the same project folder, but adds a second
  // key to the Claude file instead of replacing the first.
  models::Project second = shop_;
  second.id = "second-id";
  McpConnectManager::connect(second);

  // Keys are written sorted, so "theme" ends up last although it came first, and "fs" precedes
  // both harvoke entries.
  EXPECT_EQ(read_file(claude()), "{\n  \"mcpServers\": {\n    \"fs\": {\n      \"command\": \"npx\"\n    },\n"
                                 "    \"harvoke-" + kId + "\": " + server_entry_text("    ", installed(), kId).substr(4) +
                                     ",\n    \"harvoke-second-id\": " +
                                     server_entry_text("    ", installed(), "second-id").substr(4) +
                                     "\n  },\n  \"theme\": \"dark\"\n}\n");
}

// Such files often hold other servers' tokens and live in a dotfiles folder.
TEST_F(McpConnectTest, EditorFilesKeepTheirModeAndLinks) {
  const fs::path target = home_.home() / "dotfiles" / "claude.json";
  fs::create_directories(target.parent_path());
  fs::create_directories(claude().parent_path());
  // The link dangles until the loop writes its target.
  fs::create_symlink(target, claude());
  for (const std::string before : {R"({"mcpServers": {"fs": {"env": {"TOKEN": "t"}}}})", "{not json"}) {
    SCOPED_TRACE(before);
    std::ofstream(target, std::ios::trunc) << before;
    fs::permissions(target, fs::perms(0600));
    McpConnectManager::connect(shop_);
    // A save that renamed a new file over this path would replace the link with a plain file and
    // leave the dotfiles copy stale.
    EXPECT_TRUE(fs::is_symlink(claude()));
    EXPECT_TRUE(text::contains(read_file(target), "harvoke-" + kId));
    EXPECT_EQ(testing::file_mode(target), 0600u);
  }
  // Only the second content is not JSON, so there is one copy. It lies beside the link, under the
  // link's name, not beside the file it points to.
  EXPECT_EQ(set_aside(claude()), std::vector<std::string>{"{not json"});
}

// Code run in the project's containers may make .cursor, or a file or folder in it, a link to
// any of the user's: connecting is refused naming the link and writes nothing there, and a
// configuration found there does not make the project connected. A link inside is followed; a
// private project file set aside stays private.
TEST_F(McpConnectTest, CursorFilesFollowLinksOnlyInsideTheProject) {
  const fs::path elsewhere = home_.home() / "dotfiles" / "cursor";
  const std::string connected = project_config_golden(installed());
  // The mcp.json here is a complete configuration for this very project. Were it anything else,
  // is_connected would answer false for its content and the check on links would prove nothing.
  const std::map<std::string, std::string> elsewhere_files{
      {"mcp.json", connected}, {"permissions.json", "{}"}, {"rules/harvoke.mdc", "mine"}};
  for (const auto& [name, content] : elsewhere_files) {
    fs::create_directories((elsewhere / name).parent_path());
    std::ofstream(elsewhere / name) << content;
  }
  struct Case {
    std::string link;    // in the project
    std::string target;  // "{elsewhere}" stands for the user's folder
    std::string inside;  // where the files land when it is followed; "" when it is refused
    bool connected;      // afterwards: a refusal may come after the project's mcp.json was written
  };
  const std::vector<Case> cases{
      {".cursor", "{elsewhere}", "", false},
      {".cursor/mcp.json", "{elsewhere}/mcp.json", "", false},
      {".cursor/permissions.json", "{elsewhere}/permissions.json", "", true},
      {".cursor/rules", "{elsewhere}/rules", "", true},
      {".cursor/rules/harvoke.mdc", "{elsewhere}/rules/harvoke.mdc", "", true},
      {".cursor", "config/cursor", "config/cursor", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link + " -> " + c.target);
    // remove_all deletes a link itself and does not follow it, so the user's folder survives the
    // clean-up after a case that linked to it.
    fs::remove_all(folder_.path() / ".cursor");
    fs::remove_all(folder_.path() / "config");
    // Damaged on purpose and made in every round, but reached only by the last case, whose
    // relative target "config/cursor" is resolved from the project folder. There it shows that the
    // copy set aside stays beside the real file with mode 0600.
    folder_.write("config/cursor/mcp.json", "{\"mcpServers\": ");
    fs::permissions(folder_.path() / "config/cursor/mcp.json", fs::perms(0600));
    fs::create_directories((folder_.path() / c.link).parent_path());
    const std::string target = text::replace_all(c.target, "{elsewhere}", elsewhere.string());
    fs::create_symlink(target, folder_.path() / c.link);
    // Repeated in every round, because the files and the link have just been made anew.
    for (const auto& path : {home_.home(), folder_.path(), build_.path()}) testing::give_to_ordinary_user(path);

    const auto error = testing::as_ordinary_user([&] { McpConnectManager::connect(shop_); });
    if (c.inside.empty()) {
      // The message names the link itself even when it is a folder above the file being written,
      // as with .cursor and .cursor/rules.
      EXPECT_EQ(error, (folder_.path() / c.link).string() + " links to " + target + ", outside " + shop_.path);
    } else {
      EXPECT_EQ(error, std::nullopt);
      EXPECT_EQ(read_file(folder_.path() / c.inside / "mcp.json"), connected);
      EXPECT_EQ(set_aside(folder_.path() / c.inside / "mcp.json"), std::vector<std::string>{"{\"mcpServers\": "});
      for (const auto& entry : fs::directory_iterator(folder_.path() / c.inside)) {
        if (text::contains(entry.path().filename().string(), ".invalid-")) {
          EXPECT_EQ(testing::file_mode(entry.path()), 0600u);
        }
      }
    }
    EXPECT_EQ(McpConnectManager::is_connected(shop_), c.connected);
    for (const auto& [name, content] : elsewhere_files) EXPECT_EQ(read_file(elsewhere / name), content) << name;
    // The four entries are mcp.json, permissions.json, the rules folder and harvoke.mdc in it. A
    // fifth would be something written through the link, such as a copy set aside.
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(elsewhere), fs::recursive_directory_iterator()), 4);
  }
}

TEST_F(McpConnectTest, AClaudeConfigurationThatCannotBeWrittenIsLeftOut) {
  fs::create_directories(claude().parent_path().parent_path());
  // A file in the folder's place makes the write fail for root too, which a read-only folder would
  // not.
  std::ofstream(claude().parent_path()) << "a file where the folder belongs";
  const auto result = McpConnectManager::connect(shop_);
  EXPECT_TRUE(result.success);
  // The failure shows only as a missing path: connect still succeeds and writes the project's
  // files.
  EXPECT_EQ(result.claude_config, std::nullopt);
  EXPECT_TRUE(fs::exists(rules()));
  EXPECT_TRUE(fs::exists(cursor("permissions.json")));
}

// What a deleted project finds in Claude Desktop's configuration: nothing of it stays changed
// unless its own server is there.
TEST_F(McpConnectTest, DisconnectingClaudeLeavesEveryOtherFileAsItIs) {
  // Without a configuration there is nothing to remove, and none is created.
  EXPECT_EQ(error_of([&] { McpConnectManager::disconnect_claude(kId); }), "(no error)");
  EXPECT_FALSE(fs::exists(claude()));

  fs::create_directories(claude().parent_path());
  // Text that does not parse, bytes that are not UTF-8, a list, a list of servers that merely
  // mentions this project's name, and another project's server. Unlike connect, disconnecting
  // neither repairs these nor sets them aside.
  const std::vector<std::string> contents{"{not json", "\xFF\xFE{}", "[]",
                                          R"({"mcpServers": ["harvoke-)" + kId + R"("]})",
                                          R"({"mcpServers": {"harvoke-other": {}}})"};
  for (const auto& content : contents) {
    std::ofstream(claude(), std::ios::trunc) << content;
    EXPECT_EQ(error_of([&] { McpConnectManager::disconnect_claude(kId); }), "(no error)") << content;
    EXPECT_EQ(read_file(claude()), content);
    EXPECT_TRUE(set_aside(claude()).empty()) << content;
  }

  fs::remove(claude());
  // A folder in the file's place cannot be read as a file; this too must end without an error, so
  // that it cannot stop a project's deletion.
  fs::create_directory(claude());
  EXPECT_EQ(error_of([&] { McpConnectManager::disconnect_claude(kId); }), "(no error)");
}

TEST_F(McpConnectTest, ConnectFailsWithoutTheProgramAndWithAnUnwritableProject) {
  {
    testing::ScopedEnv missing("HARVOKE_MCP_BINARY", (build_.path() / "missing").string());
    EXPECT_TRUE(text::starts_with(error_of([&] { McpConnectManager::connect(shop_); }),
                                  "Could not find harvoke-mcp binary."));
    // The program is looked for before anything is written, so a failed connect leaves no
    // configuration naming a program that is not there.
    EXPECT_FALSE(fs::exists(cursor("mcp.json")));
  }
  folder_.write(".cursor", "a file where the folder belongs");
  // Unlike a failure on the Claude file, one on the project's own files is thrown.
  EXPECT_NE(error_of([&] { McpConnectManager::connect(shop_); }), "(no error)");
}

TEST_F(McpConnectTest, ConnectedMeansTheHarvokeServerStartsThisProject) {
  struct Case {
    std::string name;
    std::string config;
    bool connected;
  };
  const std::string kEnv = R"("env": {"HARVOKE_PROJECT_ID": ")" + kId + R"("})";
  // The server must be named exactly "harvoke" and carry this project's id as text. A type that is
  // missing or not text does not count against it, but "sse" does.
  const std::vector<Case> cases{
      {"entry without type", R"({"mcpServers": {"harvoke": {)" + kEnv + "}}}", true},
      {"stdio entry", R"({"mcpServers": {"harvoke": {"type": "stdio", )" + kEnv + "}}}", true},
      {"type that is not text", R"({"mcpServers": {"harvoke": {"type": 1, )" + kEnv + "}}}", true},
      {"sse entry", R"({"mcpServers": {"harvoke": {"type": "sse", )" + kEnv + "}}}", false},
      {"another project's id", R"({"mcpServers": {"harvoke": {"env": {"HARVOKE_PROJECT_ID": "other"}}}})", false},
      {"id that is not text", R"({"mcpServers": {"harvoke": {"env": {"HARVOKE_PROJECT_ID": 7}}}})", false},
      {"another server", R"({"mcpServers": {"harvoke-2": {)" + kEnv + "}}}", false},
      {"not JSON", "{", false},
      {"a list", "[]", false},
  };
  EXPECT_FALSE(McpConnectManager::is_connected(shop_));
  for (const auto& c : cases) {
    folder_.write(".cursor/mcp.json", c.config);
    EXPECT_EQ(McpConnectManager::is_connected(shop_), c.connected) << c.name;
    // The check only reads: even a damaged file is neither set aside nor rewritten.
    EXPECT_EQ(read_file(cursor("mcp.json")), c.config) << c.name;
  }
}

TEST_F(McpConnectTest, HealthNeedsTheConnectionAndASoundInstalledProgram) {
  EXPECT_FALSE(McpConnectManager::health(shop_));
  McpConnectManager::connect(shop_);
  EXPECT_TRUE(McpConnectManager::health(shop_));

  // The file is still there with its content, but nobody may execute it.
  fs::permissions(installed(), fs::perms(0644));
  EXPECT_FALSE(McpConnectManager::health(shop_));
  fs::remove(installed());
  EXPECT_FALSE(McpConnectManager::health(shop_));

  // Puts the program back, so that the last check can fail on the id alone: the copied project
  // shares the folder, whose mcp.json still names kId.
  McpConnectManager::install_mcp_binary();
  models::Project copied = shop_;
  copied.id = "copied-folder";
  EXPECT_FALSE(McpConnectManager::health(copied));
}

TEST_F(McpConnectTest, OpeningCursorAfterConnectingIsReportedNotThrown) {
  struct Case {
    std::string name;
    bool installed;
    int exit_code;
    bool opened;
    std::string message;
  };
  const std::vector<Case> cases{
      {"opens", true, 0, true,
       "Cursor opened. First time only: enable harvoke under Cursor Settings → Tools → MCP."},
      {"fails", true, 1, false,
       "Harvoke AI configured. Open the project in Cursor and enable harvoke under Settings → Tools → MCP."},
      {"missing", false, 0, false,
       "Harvoke AI configured. Open the project in Cursor and enable harvoke under Settings → Tools → MCP."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(fakes_.bin_dir() / "cursor");
    if (c.installed) fakes_.install("cursor");
    fakes_.on("cursor", {}, {.exit_code = c.exit_code}, 1);
    // Forgets the calls of earlier rounds, so that the check below sees one call, with the
    // project's folder as its single argument.
    fakes_.clear_calls();

    const auto result = McpConnectManager::connect_and_open_cursor(shop_);
    EXPECT_EQ(result.cursor_opened, c.opened);
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(result.rules_file, rules().string());
    if (c.installed) {
      EXPECT_EQ(fakes_.args("cursor"), (std::vector<testing::Args>{{shop_.path}}));
    }
  }
}

TEST_F(McpConnectTest, RefreshRewritesOnlyAConnectedProjectsCursorFiles) {
  // Nothing connects this project yet, so refreshing must not create its .cursor folder, nor
  // install the program.
  McpConnectManager::refresh_ai_context(shop_);
  EXPECT_FALSE(fs::exists(folder_.path() / ".cursor"));
  EXPECT_FALSE(fs::exists(home_.home() / ".harvoke"));

  // Makes the project connected, since the entry carries its id, but with an outdated command that
  // the refresh has to replace.
  McpConnectManager::write_cursor_config(shop_, "/old/place/harvoke-mcp");
  folder_.write(".cursor/permissions.json", "{\"mine\": true}");
  McpConnectManager::refresh_ai_context(shop_);

  EXPECT_EQ(read_file(cursor("mcp.json")), project_config_golden(installed()));
  EXPECT_EQ(without_time(read_file(rules())), rules_golden(shop_.path));
  // A refresh rewrites the server entry and the rules; unlike connect it leaves the allowlist
  // alone and adds no Claude configuration.
  EXPECT_EQ(read_file(cursor("permissions.json")), "{\"mine\": true}");
  EXPECT_FALSE(fs::exists(claude()));
}

class MaintenanceTest : public McpConnectTest {
 protected:
  // Stores a variant of shop_ with a folder of its own, named after the project, so names must
  // differ within a test. updated_at decides where the project comes in the list.
  models::Project stored_project(const std::string& id, const std::string& name, const std::string& updated_at) {
    models::Project project = shop_;
    project.id = id;
    project.name = name;
    project.path = (folder_.path() / name).string();
    project.updated_at = updated_at;
    fs::create_directories(project.path);
    db::Database::open().insert_project(project);
    return project;
  }
  static std::string cursor_config_of(const models::Project& project) {
    return read_file(fs::path(project.path) / ".cursor" / "mcp.json");
  }
};

TEST_F(MaintenanceTest, APassRefreshesEveryConnectedProjectInTheDatabase) {
  // Listed newest first: the broken project comes before the others.
  const auto broken = stored_project("c", "broken", "2026-03-01T00:00:00+00:00");
  const auto connected = stored_project("a", "connected", "2026-02-01T00:00:00+00:00");
  const auto other = stored_project("b", "other", "2026-01-01T00:00:00+00:00");
  McpConnectManager::write_cursor_config(connected, "/old/place/harvoke-mcp");
  McpConnectManager::write_cursor_config(broken, "/old/place/harvoke-mcp");
  // The rules folder cannot be made over this file, so refreshing this project fails. It is the
  // first in the list, and the two checks on the connected project show that the pass goes on
  // after it.
  std::ofstream(fs::path(broken.path) / ".cursor" / "rules") << "a file where the folder belongs";

  McpConnectManager::maintain();

  EXPECT_EQ(read_file(installed()), "program");
  EXPECT_TRUE(text::contains(cursor_config_of(connected), installed()));
  EXPECT_TRUE(fs::exists(fs::path(connected.path) / ".cursor" / "rules" / "harvoke.mdc"));
  // The old path is still there because the refresh failed on the rules before it rewrote
  // mcp.json.
  EXPECT_TRUE(text::contains(cursor_config_of(broken), "/old/place/harvoke-mcp"));
  // A stored project that was never connected is passed over.
  EXPECT_FALSE(fs::exists(fs::path(other.path) / ".cursor"));
}

TEST_F(MaintenanceTest, APassSwallowsEveryFailure) {
  const auto connected = stored_project("a", "connected", "2026-01-01T00:00:00+00:00");
  McpConnectManager::write_cursor_config(connected, "/old/place/harvoke-mcp");
  const std::string before = cursor_config_of(connected);
  {
    testing::ScopedEnv missing("HARVOKE_MCP_BINARY", (build_.path() / "missing").string());
    EXPECT_NO_THROW(McpConnectManager::maintain());
    // Without a program to install, the old command stays rather than being replaced by a path
    // that does not exist.
    EXPECT_EQ(cursor_config_of(connected), before);
  }
  // A data folder that is a file: the database cannot be opened.
  fs::remove_all(home_.data_dir());
  fs::create_directories(home_.data_dir().parent_path());
  std::ofstream(home_.data_dir()) << "not a folder";
  EXPECT_NO_THROW(McpConnectManager::maintain());
  // With no database there is no list of projects, so the connected one is not touched.
  EXPECT_EQ(cursor_config_of(connected), before);
}

}  // namespace
}  // namespace harvoke::mcp_connect
