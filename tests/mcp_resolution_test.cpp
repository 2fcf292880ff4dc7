/*
 * Checks how a project is chosen from a folder path, how the store is opened when it is locked,
 * and in what order a handler looks for its project. The folder and retry tests run tables of
 * cases through free functions, with real folders on disk and with waits that are recorded instead
 * of slept. The handler tests share a fixture whose world supplies the handler's seams, so a test
 * sets the working directory before it asks for a handler.
 */
#include <gtest/gtest.h>

#include "error.h"
#include "mcp/project_resolution.h"
#include "support/mcp_handler.h"

namespace harvoke {
namespace {

using namespace std::chrono_literals;
using mcp::project_for_directory;

// Fills only the id and the path and stores nothing, so the matching tests depend on the list they
// pass in and on the folders on disk.
models::Project project_at(const std::string& id, const std::filesystem::path& path) {
  models::Project project;
  project.id = id;
  project.path = path.string();
  return project;
}

TEST(McpResolutionTest, MatchesFoldersOnWholeCanonicalComponents) {
  testing::TempDir root;
  for (const auto* folder : {"code/shop/app", "code/shopping", "code/one", "code/two"}) {
    std::filesystem::create_directories(root.path() / folder);
  }
  // Gives code/shop a second name, so link/app and code/shop/app are one folder reached by two
  // paths.
  std::filesystem::create_directory_symlink(root.path() / "code" / "shop", root.path() / "link");
  const auto at = [&](const std::string& relative) { return root.path() / relative; };

  // The order matters. "shop" and "linked" resolve to the same folder and "shop" comes first, so
  // it wins for link/app; it also wins for code, which holds four of the listed folders.
  const std::vector<models::Project> projects = {
      project_at("shop", at("code/shop")), project_at("shopping", at("code/shopping")),
      project_at("two", at("code/two")),   project_at("one", at("code/one")),
      project_at("linked", at("link")),    project_at("gone", "/no/such/harvoke/folder"),
  };
  const std::vector<std::pair<std::filesystem::path, std::optional<std::string>>> cases = {
      {at("code/shop/app"), "shop"},        // inside the project folder
      {at("code/shop"), "shop"},            // the folder itself
      {at("code/shopping"), "shopping"},    // /a/shop does not hold /a/shopping
      {at("code"), "shop"},                 // the first listed project below it
      {at("link/app"), "shop"},             // links are resolved on both sides
      {"/no/such/harvoke/folder", "gone"},  // a vanished folder: the exact text only
      {"/no/such/harvoke/folder/sub", std::nullopt},
      {"/tmp-harvoke-nowhere", std::nullopt},
  };
  for (const auto& [directory, expected] : cases) {
    EXPECT_EQ(project_for_directory(projects, directory), expected) << directory;
  }
  // With "shop" out of the list, a match is possible only if the project's own path is resolved
  // through the link too.
  const std::vector<models::Project> only_linked = {project_at("linked", at("link"))};
  EXPECT_EQ(project_for_directory(only_linked, at("code/shop/app")), "linked");
}

TEST(McpResolutionTest, OpenRetriesOnlyWhileTheStoreIsLocked) {
  testing::TempHome home;
  struct Case {
    std::vector<std::string> failures;  // thrown by the first attempts, in order
    std::vector<std::chrono::milliseconds> waits;
    std::optional<std::string> error;
  };
  // The third locked failure is passed on with no wait after it: three attempts, two waits, the
  // second twice as long as the first. A failure of another kind ends the attempts at once, even
  // after a locked one.
  const std::vector<Case> cases = {
      {{}, {}, std::nullopt},
      {{"database is locked"}, {150ms}, std::nullopt},
      {{"database is locked", "database table is locked"}, {150ms, 300ms}, std::nullopt},
      {{"database is locked", "database is locked", "database is locked"}, {150ms, 300ms}, "database is locked"},
      {{"Failed to open SQLite database"}, {}, "Failed to open SQLite database"},
      {{"database is locked", "Could not determine data directory"}, {150ms}, "Could not determine data directory"},
  };
  for (const auto& c : cases) {
    std::size_t attempt = 0;
    std::vector<std::chrono::milliseconds> waits;
    const auto open = [&] {
      // The index is read before it is raised, so attempt n throws the nth text. Once the list is
      // used up, the real store opens in the temporary home.
      if (attempt < c.failures.size()) throw Error(c.failures[attempt++]);
      return db::Database::open();
    };
    try {
      mcp::open_db_with_retry(open, [&](std::chrono::milliseconds wait) { waits.push_back(wait); });
      EXPECT_FALSE(c.error) << c.failures.size();
    } catch (const Error& failure) {
      // A success case that throws is compared with "(none)", which shows the unexpected message
      // instead of reading an empty optional.
      EXPECT_EQ(failure.message(), c.error.value_or("(none)"));
    }
    EXPECT_EQ(waits, c.waits) << c.failures.size();
  }
}

class McpLoadProjectTest : public ::testing::Test {
 protected:
  // Turns the outcome into text so that one comparison covers both: the outermost message of the
  // failure, or "(none)" when a project was loaded.
  std::string failure_of(const mcp::HarvokeMcp& handler, const std::optional<std::string>& id) {
    try {
      handler.load_project(id);
      return "(none)";
    } catch (const std::exception& failure) {
      return top_level_message(failure);
    }
  }

  testing::McpTestWorld world;
  testing::TempDir folders;
};

TEST_F(McpLoadProjectTest, ArgumentThenDefaultThenWorkingDirectory) {
  std::filesystem::create_directories(folders.path() / "shop" / "app");
  std::filesystem::create_directories(folders.path() / "blog");
  const auto shop = testing::stored_project("shop", (folders.path() / "shop").string());
  const auto blog = testing::stored_project("blog", (folders.path() / "blog").string(), "2026-02-01T10:00:00+00:00");
  // Lies inside the shop folder, so a lookup by folder would give shop. The blog default below
  // therefore shows that the default comes before the folder.
  world.working_dir = folders.path() / "shop" / "app";

  EXPECT_EQ(world.handler(blog.id).load_project(shop.id).id, shop.id);
  EXPECT_EQ(world.handler(blog.id).load_project(std::nullopt).id, blog.id);
  EXPECT_EQ(world.handler().load_project(std::nullopt).id, shop.id);

  // A named project is never looked for elsewhere, and an empty default is still a default.
  EXPECT_EQ(failure_of(world.handler(blog.id), "nope"), "Project 'nope' not found in Harvoke");
  EXPECT_EQ(failure_of(world.handler(""), std::nullopt), "Project '' not found in Harvoke");

  world.working_dir = folders.path();  // holds both folders, but "blog" was updated last
  EXPECT_EQ(world.handler().load_project(std::nullopt).id, blog.id);
  world.working_dir = folders.path() / "elsewhere";
  // The folder has to exist, so that the failure comes from finding no project there and not from
  // a missing path.
  std::filesystem::create_directories(world.working_dir);
  EXPECT_EQ(failure_of(world.handler(), std::nullopt),
            "No project specified. Pass project_id, set HARVOKE_PROJECT_ID, or run from a project directory.");
  EXPECT_TRUE(world.sleeps.empty());
}

TEST_F(McpLoadProjectTest, UnreadableWorkingDirectory) {
  auto seams = world.seams();
  // Only this copy of the seams is changed. The thrown text must not show up in the top-level
  // message, which names the step that failed.
  seams.current_dir = []() -> std::filesystem::path { throw std::runtime_error("No such file or directory"); };
  const mcp::HarvokeMcp handler(std::nullopt, seams);
  EXPECT_EQ(failure_of(handler, std::nullopt), "Could not read current directory");
}

TEST_F(McpLoadProjectTest, DefaultProjectComesFromTheEnvironmentOnce) {
  // An empty value stays an empty default and is not read as unset. The byte 0xff cannot occur in
  // UTF-8, so that value counts as no default.
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
      {std::nullopt, std::nullopt}, {"", ""}, {"abc", "abc"}, {"bad\xff", std::nullopt}};
  for (const auto& [value, expected] : cases) {
    // Declared outside the block so that it outlives the scoped variable; the id checked
    // afterwards must have been read while the handler was built.
    std::optional<mcp::HarvokeMcp> handler;
    {
      testing::ScopedEnv env("HARVOKE_PROJECT_ID", value);
      handler.emplace(mcp::HarvokeMcp::from_environment(world.seams()));
    }
    EXPECT_EQ(handler->default_project_id(), expected);
  }
}

}  // namespace
}  // namespace harvoke
