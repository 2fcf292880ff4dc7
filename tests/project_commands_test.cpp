/*
 * Sends JSON arguments to the project commands and compares the JSON answer or error text with
 * what the database holds afterwards. The fixture starts with one stored project, "Shop", which
 * the new projects collide with or sit beside. Creating is tested through a scan and a wizard
 * configuration that disagree on purpose, so each stored value shows where it came from. Deleting
 * and listing run against a scripted docker, and listing also has to bring stored rows in line
 * with what docker reports.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db.h"
#include "environment.h"
#include "text.h"
#include "support/command_fixture.h"
#include "tunnels.h"

namespace harvoke {
namespace {

using testing::Args;

// The scan and the wizard differ in stack, Node version, dev command, database, cache and queue. A
// test that changes one of these to match the other can no longer tell which of them was used.
class ProjectCommandsTest : public testing::CommandTest {
 protected:
  // What the wizard sends for a Laravel folder holding package.json.
  Json scan_of(const std::string& name, const std::string& folder) {
    // Writes a real package.json, because creating a project checks the folder itself and not just
    // the scan. The same folder name gives the same path again.
    return {{"path", folder_.write(folder + "/package.json", "{}").parent_path().string()},
            {"name", name},
            {"stack", "laravel"},
            {"is_laravel", true},
            {"laravel_version", "11.0"},
            {"node_version", "20"},
            {"dev_command", "composer run dev"},
            {"database", "mysql"},
            {"cache", "redis"},
            {"queue", "redis"},
            {"suggested_domain", "two.test"},
            {"has_artisan", true},
            {"has_composer", true},
            {"has_vite", true},
            {"warnings", Json::array()}};
  }
  Json wizard(const std::string& mode) {
    // The spaces and capitals in the domain are there to be normalised: "  Two.TEST " is stored as
    // two.test.
    return {{"mode", mode},         {"stack", "javascript"},  {"php_version", "8.3"},
            {"node_version", "24"}, {"package_manager", "pnpm"}, {"dev_command", "pnpm dev"},
            {"database", "postgresql"}, {"cache", "valkey"},    {"queue", "database"},
            {"web_server", "caddy"},    {"domain", "  Two.TEST "}, {"use_hosts", true}};
  }
  std::vector<std::string> stored_names() {
    std::vector<std::string> names;
    for (const auto& project : state_.db.with([](db::Database& db) { return db.list_projects(); })) {
      names.push_back(project.name);
    }
    // Sorted by name, so the comparisons do not depend on the order in which the database lists
    // projects.
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Only some fields depend on the mode: stack, Node version, package manager and dev command, plus
// has_frontend, which differs although has_vite is true in both scans. Engines, PHP version, web
// server and domain come from the wizard either way.
TEST_F(ProjectCommandsTest, CreateTakesTheScanInAutoModeAndTheWizardInManualMode) {
  struct Case {
    std::string mode;
    std::string stack, node_version, package_manager, dev_command;
    bool has_frontend;
  };
  const std::vector<Case> cases = {
      // Auto: each value the scan found wins on its own; the scan had no package manager.
      {"auto", "laravel", "20", "pnpm", "composer run dev", true},
      {"manual", "javascript", "24", "pnpm", "pnpm dev", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    Json config = wizard(c.mode);
    // Both rounds store into the same database, so each needs a name, folder and domain of its
    // own; otherwise the second would be refused or would get the first project back.
    config["domain"] = "  Two-" + c.mode + ".TEST ";
    const auto answer = call("create_project", {{"scan", scan_of("Two " + c.mode, c.mode)}, {"config", config}});
    ASSERT_TRUE(answer && answer->ok) << answer->value;
    const Json& project = answer->value;
    EXPECT_EQ(project["stack"], c.stack);
    EXPECT_EQ(project["node_version"], c.node_version);
    EXPECT_EQ(project["package_manager"], c.package_manager);
    EXPECT_EQ(project["dev_command"], c.dev_command);
    EXPECT_EQ(project["has_frontend"], c.has_frontend);
    // From the wizard in both modes, the domain as the validation normalised it.
    EXPECT_EQ(project["php_version"], "8.3");
    EXPECT_EQ(project["database"], "postgresql");
    EXPECT_EQ(project["cache"], "valkey");
    EXPECT_EQ(project["queue"], "database");
    EXPECT_EQ(project["web_server"], "caddy");
    EXPECT_EQ(project["use_hosts"], true);
    EXPECT_EQ(project["domain"], "two-" + c.mode + ".test");
    // The wizard sends no Laravel version, so the scan's value is kept even for the project stored
    // as JavaScript.
    EXPECT_EQ(project["laravel_version"], "11.0");
    EXPECT_EQ(project["status"], "stopped");
    EXPECT_EQ(project["url"], nullptr);
    EXPECT_EQ(project["exposed"], false);
    EXPECT_EQ(project["expose_url"], nullptr);
    EXPECT_EQ(project["queue_workers"], Json::parse(R"([{"queues":"default"}])"));
    EXPECT_EQ(project["created_at"], project["updated_at"]);
    // The answer has to equal the row read back from the database, field by field.
    EXPECT_EQ(Json(stored(project["id"].get<std::string>()).value()), project);
    // Its engine names are fixed now, from the name it was created with.
    EXPECT_EQ(stored(project["id"].get<std::string>())->engine_names,
              (models::EngineNames{"harvoke-two-" + c.mode, "two_" + c.mode}));
  }
}

// The folder identifies a project, so creating it twice is no error and adds no second row.
TEST_F(ProjectCommandsTest, CreateAnswersTheStoredProjectOfTheSameFolderUnchanged) {
  const Json scan = scan_of("Two", "two");
  const auto first = call("create_project", {{"scan", scan}, {"config", wizard("auto")}});
  ASSERT_TRUE(first && first->ok);
  // The second call's choices are neither validated nor stored.
  Json other = wizard("manual");
  // A new project with a .com domain is refused, so an ok answer to this call shows that the
  // validation was skipped.
  other["domain"] = "example.com";
  const auto second = call("create_project", {{"scan", scan}, {"config", other}});
  ASSERT_TRUE(second && second->ok);
  EXPECT_EQ(second->value, first->value);
  EXPECT_EQ(stored_names(), (std::vector<std::string>{"Shop", "Two"}));
}

// Both the domain and the names derived for Docker must be free and usable before a row is
// written. The cases can share folders and the domain two.test because a refused project leaves
// nothing behind for the next one to collide with.
TEST_F(ProjectCommandsTest, CreateRefusesBadDomainsAndNamesWithoutTheirOwnContainers) {
  Json public_domain = wizard("auto");
  public_domain["domain"] = "shop.com";
  Json shops_domain = wizard("auto");
  // Compared after normalising: lower case and without the trailing dot this is shop.test, which
  // Shop already uses.
  shops_domain["domain"] = "Shop.Test.";
  const std::string shop_path = shop_.path;
  const std::vector<std::pair<Json, std::string>> cases = {
      {{{"scan", scan_of("Two", "two")}, {"config", public_domain}},
       "error: Use a local dev domain such as .local or .test — not a public suffix like .com."},
      {{{"scan", scan_of("Two", "two")}, {"config", shops_domain}},
       "error: Project \"Shop\" (" + shop_path + ") already uses the domain \"shop.test\"."},
      // "SHOP" names its containers harvoke-shop, like the stored "Shop".
      {{{"scan", scan_of("SHOP", "other-shop")}, {"config", wizard("auto")}},
       "error: Project \"Shop\" (" + shop_path + ") already uses the name \"shop\" for its containers and database."},
      {{{"scan", scan_of("!!!", "bangs")}, {"config", wizard("auto")}},
       "error: The project name \"!!!\" has no letters or digits to name its containers after."},
      // "Shöp" has a slug of its own, but its Docker names would be harvoke-shop-*.
      {{{"scan", scan_of("Shöp", "shoep")}, {"config", wizard("auto")}},
       "error: Project \"Shop\" (" + shop_path + ") already uses the name \"shop\" for its containers and database."},
      {{{"scan", scan_of("ᚠᚢ", "runes")}, {"config", wizard("auto")}},
       "error: The project name \"ᚠᚢ\" has no letters or digits that Docker accepts in container names."},
  };
  for (const auto& [args, expected] : cases) {
    EXPECT_EQ(outcome("create_project", args), expected);
  }
  // Checked after all the cases, so a single row left by one of them would show up here.
  EXPECT_EQ(stored_names(), (std::vector<std::string>{"Shop"}));
}

// The scan claims a Laravel project, but the folder it points to holds just a README. The refusal
// has to come from looking at the folder, and before anything is created in it.
TEST_F(ProjectCommandsTest, CreateRefusesAFolderThatIsNoProjectAndWritesNothingIntoIt) {
  const auto notes = folder_.write("notes/README.md", "# Notes\n").parent_path();
  Json scan = scan_of("Notes", "notes-scan");
  // scan_of puts its package.json into notes-scan; redirecting the path afterwards leaves the
  // notes folder without one.
  scan["path"] = notes.string();
  EXPECT_EQ(outcome("create_project", {{"scan", scan}, {"config", wizard("auto")}}),
            "error: " + notes.string() +
                " is not a Laravel or JavaScript project: it holds neither composer.json nor package.json.");
  EXPECT_EQ(stored_names(), (std::vector<std::string>{"Shop"}));
  std::vector<std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(notes)) entries.push_back(entry.path().filename());
  EXPECT_EQ(entries, std::vector<std::string>{"README.md"});

  // composer.json alone makes it one.
  folder_.write("notes/composer.json", "{}");
  EXPECT_TRUE(call("create_project", {{"scan", scan}, {"config", wizard("auto")}})->ok);
}

TEST_F(ProjectCommandsTest, CreateRefusesADevCommandWhoseScriptPackageJsonLacks) {
  // A JavaScript folder whose scan found no live script: only start:dev would start its server.
  Json scan = scan_of("Api", "api");
  // Replaces the empty package.json that scan_of wrote, so the folder now has scripts but none
  // called dev.
  folder_.write("api/package.json", R"({"scripts": {"start:dev": "nest start --watch"}})");
  scan["stack"] = "javascript";
  scan["is_laravel"] = false;
  // With no command from the scan, auto mode falls back to the wizard's "npm run dev". Both modes
  // therefore end up with the same command and must give the same refusal.
  scan["dev_command"] = nullptr;
  Json config = wizard("auto");
  config["dev_command"] = "npm run dev";
  const std::string refusal =
      "error: package.json has no \"dev\" script for the dev command \"npm run dev\". Choose one of the project's own "
      "scripts.";
  EXPECT_EQ(outcome("create_project", {{"scan", scan}, {"config", config}}), refusal);
  config["mode"] = "manual";
  EXPECT_EQ(outcome("create_project", {{"scan", scan}, {"config", config}}), refusal);
  EXPECT_EQ(stored_names(), (std::vector<std::string>{"Shop"}));

  // Only the script name changes and the mode stays manual, so the missing script was the sole
  // reason for the refusals above.
  config["dev_command"] = "npm run start:dev";
  const auto answer = call("create_project", {{"scan", scan}, {"config", config}});
  ASSERT_TRUE(answer && answer->ok) << answer->value;
  EXPECT_EQ(answer->value["dev_command"], "npm run start:dev");
}

// Removes the hosts entry, network, working volumes and database row, but keeps the project folder
// and the volume with the database's data. Those two hold what could not be created again.
TEST_F(ProjectCommandsTest, DeleteTearsTheEnvironmentDownAndRemovesOnlyTheRow) {
  shop_.use_hosts = true;
  store(shop_);
  // Only the line marked "# Harvoke" may disappear; the localhost line has to survive unchanged.
  hosts_.set_content("127.0.0.1\tlocalhost\n127.0.0.1\tshop.test\t# Harvoke\n");
  // Stands in for the prompt that grants root rights, which changing the hosts file asks for.
  testing::install_granting_pkexec(fakes());

  EXPECT_EQ(outcome("delete_project", {{"id", shop_.id}}), "ok: null");
  EXPECT_EQ(stored(shop_.id), std::nullopt);
  EXPECT_EQ(hosts_.content(), "127.0.0.1\tlocalhost\n");
  const auto calls = docker_calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), Args{"network", "rm", "harvoke-shop-net"}), calls.end());
  // The home of its Node container goes too, and so do waiting jobs; the database keeps its data.
  for (const std::string volume : {"harvoke-shop-home", "harvoke-shop-redis-data", "harvoke-shop-rabbitmq-data"}) {
    EXPECT_NE(std::find(calls.begin(), calls.end(), Args{"volume", "rm", "-f", volume}), calls.end()) << volume;
  }
  // A volume's name is the last argument of its rm call, so looking at the end of every call is
  // enough to find a removal of the data volume.
  for (const auto& call : calls) EXPECT_NE(call.back(), "harvoke-shop-db-data");
  EXPECT_TRUE(std::filesystem::exists(shop_.path));

  // A project that is gone already answers null as well.
  EXPECT_EQ(outcome("delete_project", {{"id", shop_.id}}), "ok: null");
}

// Three rows cover the cases: one stored as running although nothing runs, one stored as exposed
// although its tunnel is gone, and one that is already right. The first two are corrected and get
// a new updated_at, while the third must stay as it was in every field.
TEST_F(ProjectCommandsTest, ListCatchesStoredFieldsUpWithTheLiveStateAndWritesOnlyChangedRows) {
  // Nothing runs, and there is no tunnel.
  models::Project running = shop_;
  running.status = models::ProjectStatus::Running;
  running.url = "http://localhost:8080";
  store(running);
  models::Project exposed = shop_;
  // The copies of shop_ need an id, name and path of their own to be separate projects.
  exposed.id = "exposed";
  exposed.name = "Exposed";
  exposed.path = folder_.write("exposed/package.json", "{}").parent_path().string();
  exposed.exposed = true;
  exposed.expose_url = "https://gone.trycloudflare.com";
  exposed.updated_at = "2024-01-02T00:00:00+00:00";
  models::Project quiet = shop_;
  quiet.id = "quiet";
  quiet.name = "Quiet";
  quiet.path = folder_.write("quiet/package.json", "{}").parent_path().string();
  quiet.updated_at = "2024-01-03T00:00:00+00:00";
  state_.db.with([&](db::Database& db) {
    db.insert_project(exposed);
    db.insert_project(quiet);
  });

  const auto answer = call("list_projects", Json::object());
  ASSERT_TRUE(answer && answer->ok);
  // The order as read: most recently updated first.
  std::vector<std::string> ids;
  for (const auto& project : answer->value) ids.push_back(project["id"].get<std::string>());
  // Correcting rows gives shop and exposed newer times than quiet, yet the answer keeps the order
  // from before those writes.
  EXPECT_EQ(ids, (std::vector<std::string>{"quiet", "exposed", shop_.id}));

  const auto now_shop = stored_shop();
  EXPECT_EQ(now_shop.status, models::ProjectStatus::Stopped);
  EXPECT_EQ(now_shop.url, std::nullopt);
  EXPECT_NE(now_shop.updated_at, kLongAgo);
  const auto now_exposed = stored("exposed").value();
  EXPECT_FALSE(now_exposed.exposed);
  EXPECT_EQ(now_exposed.expose_url, std::nullopt);
  EXPECT_NE(now_exposed.updated_at, exposed.updated_at);
  EXPECT_EQ(Json(stored("quiet").value()), Json(quiet));
  // The answer carries the corrected row, including its new updated_at, and not the one first
  // read.
  EXPECT_EQ(answer->value[1], Json(now_exposed));
}

// A docker that cannot answer is not the same as a stopped project. Taking the failure for
// "nothing runs" would overwrite a good status and address in every row.
TEST_F(ProjectCommandsTest, ListKeepsEveryStoredRowWhenDockerCannotAnswer) {
  models::Project running = shop_;
  running.status = models::ProjectStatus::Running;
  running.url = "http://localhost:8080";
  // Its tunnel is gone, but with nothing known of the engine nothing is written at all.
  running.exposed = true;
  running.expose_url = "https://gone.trycloudflare.com";
  store(running);
  for (const bool docker_installed : {false, true}) {
    SCOPED_TRACE(docker_installed ? "the engine is gone" : "no docker");
    // Starts with new fakes in each round. The empty argument list makes every docker command fail
    // alike, whichever one the listing uses.
    fresh_fakes(docker_installed)
        .on("docker", {},
            {.err = "Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the docker daemon running?\n",
             .exit_code = 1});
    const auto answer = call("list_projects", Json::object());
    ASSERT_TRUE(answer && answer->ok);
    EXPECT_EQ(answer->value[0]["status"], "running");
    EXPECT_EQ(Json(stored_shop()), Json(running));
  }
}

// Forty projects cost one docker run, and each answers what its own status check would.
TEST_F(ProjectCommandsTest, ListReadsEveryProjectFromOneContainerListing) {
  // One template per state a project can be in. A stopped container shows no port, and "none" has
  // no rows at all, like a project that was never started.
  struct State {
    std::string name;
    std::string lines;  // "{p}" stands for the project's prefix, "{port}" for its app's host port
  };
  const std::vector<State> states = {
      {"running", "{p}-app|img|Up 2 minutes|127.0.0.1:{port}->8080/tcp\n{p}-db|mysql:8|Up 2 minutes|\n"},
      {"stopped", "{p}-app|img|Exited (137) 1 minute ago|\n{p}-db|mysql:8|Exited (0) 1 minute ago|\n"},
      {"degraded", "{p}-app|img|Up 2 minutes|127.0.0.1:{port}->8080/tcp\n{p}-db|mysql:8|Exited (1) 1 minute ago|\n"},
      {"none", ""},
  };
  // The router belongs to no project, so its row must not affect any of the results.
  std::string listing = "harvoke-router|nginx:alpine|Up 1 hour|0.0.0.0:80->80/tcp\n";
  std::vector<models::Project> projects;
  // The state repeats every 4 projects and the stored status every 8, so each state meets both.
  // Project 0 runs but is stored as stopped and must change; project 4 runs and is stored as
  // running with the same address, so it must not. For projects 1 and 5, which are stopped, it is
  // the other way round.
  for (int i = 0; i < 40; ++i) {
    // Two digits keep the names the same length, so no container prefix is the beginning of
    // another, as p1 would be of p10.
    const std::string number = (i < 10 ? "0" : "") + std::to_string(i);
    models::Project project = shop_;
    project.id = "p" + number;
    project.name = "P" + number;
    project.path = (folder_.path() / project.id).string();
    // With a file cache and a database queue there is no further engine to run, which fits the app
    // and db rows in the templates.
    project.database = models::DatabaseType::Mysql;
    project.cache = models::CacheType::File;
    project.queue = models::QueueType::Database;
    // Every other project already holds what it will read, so only some rows change.
    project.status = i % 8 < 4 ? models::ProjectStatus::Stopped : models::ProjectStatus::Running;
    const std::string port = std::to_string(49100 + i);
    if (project.status == models::ProjectStatus::Running) project.url = "http://localhost:" + port;
    // The id can serve as the container prefix because it equals the name in lower case: P07 gives
    // harvoke-p07.
    std::string lines = text::replace_all(states[i % states.size()].lines, "{p}", "harvoke-" + project.id);
    listing += text::replace_all(lines, "{port}", port);
    // For the status check of a single project further down; the listing has to manage without it,
    // as the count of docker calls shows.
    fakes().on("docker", {"port", "harvoke-" + project.id + "-app", "8080"}, {.out = "127.0.0.1:" + port + "\n"});
    projects.push_back(project);
  }
  state_.db.with([&](db::Database& db) {
    for (const auto& project : projects) db.insert_project(project);
  });
  fakes().on("docker", {"ps"}, {.out = listing});

  const auto answer = call("list_projects", Json::object());
  ASSERT_TRUE(answer && answer->ok);
  // Must come before the loop, whose status checks make docker calls of their own.
  EXPECT_EQ(docker_calls().size(), 1u);

  for (const auto& project : projects) {
    SCOPED_TRACE(project.name + " " + states[std::stoi(project.id.substr(1)) % states.size()].name);
    const auto listed = std::find_if(answer->value.begin(), answer->value.end(),
                                     [&](const Json& entry) { return entry["id"] == project.id; });
    ASSERT_NE(listed, answer->value.end());
    // Asks the same question about one project by the ordinary route. Comparing the two keeps the
    // shared listing from drifting away from the single check.
    const auto own = environment::EnvironmentManager::status(project);
    EXPECT_EQ((*listed)["status"], Json(own.status));
    EXPECT_EQ((*listed)["url"], own.url ? Json(*own.url) : Json(nullptr));
    // project still holds the values from before the listing, so comparing it with own tells
    // whether this row had a reason to be written.
    const auto now = stored(project.id).value();
    EXPECT_EQ(Json(now), *listed);
    // Only a row whose status or address moved is written.
    EXPECT_EQ(now.updated_at != kLongAgo, own.status != project.status || own.url != project.url);
  }
}

TEST_F(ProjectCommandsTest, ScanAndScriptsAnswerFromTheFolder) {
  folder_.write("shop/package.json", R"({"scripts": {"dev": "vite", "build": "vite build"}})");
  // The scripts come back as complete commands in alphabetical order, build before dev, although
  // the file names dev first.
  EXPECT_EQ(outcome("list_project_scripts", {{"id", shop_.id}}), R"(ok: ["npm run build","npm run dev"])");
  // This folder is never created, so the scan has to answer with an error and not with an empty
  // result.
  EXPECT_EQ(outcome("scan_project_dir", {{"path", (folder_.path() / "nowhere").string()}}),
            "error: Path does not exist or is not a directory");
}

}  // namespace
}  // namespace harvoke
