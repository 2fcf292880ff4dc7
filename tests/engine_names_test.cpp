// The names a project owns in the container engine: how they are made to fit, that they are fixed
// when the project is stored, that rows stored before get theirs once and apart, and that the
// desktop program and the MCP server both use the stored ones.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "app_state.h"
#include "db.h"
#include "engine_names.h"
#include "mcp/methods.h"
#include "scanner.h"
#include "support/brew_locations.h"
#include "support/command_calls.h"
#include "support/error_of.h"
#include "support/fake_tools.h"
#include "support/hosts_file.h"
#include "support/mcp_handler.h"
#include "support/older_store.h"
#include "text.h"

namespace harvoke {
namespace models {
void PrintTo(const EngineNames& names, std::ostream* out) { *out << "{" << names.prefix << ", " << names.database << "}"; }
}  // namespace models

namespace {

using engine_names::for_new_project;
using testing::error_of;
using engine_names::short_hash;
using engine_names::used_so_far;

// 27 characters, 81 bytes; folded to ASCII far longer than a host name may be.
const std::string kLongChineseName = "这是一个非常长的中文项目名称用于测试容器名称截断功能吧";

// Every object the engine holds for a project is a host name of one DNS label, within limits.
void expect_fitting(const models::EngineNames& names) {
  SCOPED_TRACE(names.prefix);
  const std::regex label("[a-z0-9]([a-z0-9-]*[a-z0-9])?");
  std::vector<std::string> objects;
  for (const auto role : engine_names::kContainerRoles) objects.push_back(names.prefix + "-" + std::string(role));
  for (const auto role : engine_names::kOtherRoles) objects.push_back(names.prefix + "-" + std::string(role));
  objects.push_back(names.prefix + "-queue-" + std::to_string(models::kMaxQueueWorkers));
  for (const auto& object : objects) {
    EXPECT_LE(object.size(), 63u) << object;
    EXPECT_TRUE(std::regex_match(object, label)) << object;
  }
  EXPECT_FALSE(names.database.empty());
  EXPECT_LE(names.database.size(), 63u) << names.database;
  EXPECT_TRUE(text::is_valid_utf8(names.database)) << names.database;
}

TEST(EngineNames, NewProjectsGetNamesThatFitAndStayApart) {
  const std::string long_ascii(46, 'a');
  const std::string cut_ascii = "harvoke-" + std::string(37, 'a') + "-" + short_hash(long_ascii + "a");
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"My Shop", "harvoke-my-shop", "my_shop"},
      {"Café Shop", "harvoke-cafe-shop", "cafe_shop"},
      {"商店", "harvoke-shang-dian", "shang_dian"},
      {long_ascii, "harvoke-" + long_ascii, long_ascii},  // 54 bytes: "-rabbitmq" still fits
      {long_ascii + "a", cut_ascii, cut_ascii.substr(8, 37) + "_" + short_hash(long_ascii + "a")},
  };
  for (const auto& [name, prefix, database] : cases) {
    const auto names = for_new_project(name);
    EXPECT_EQ(names.prefix, prefix) << name;
    EXPECT_EQ(names.database, database) << name;
    expect_fitting(names);
  }

  // Cut names end in a hash of the whole slug: names that differ only near the end stay apart.
  const auto chinese = for_new_project(kLongChineseName);
  const auto other = for_new_project(kLongChineseName.substr(0, kLongChineseName.size() - 3) + "呢");
  EXPECT_TRUE(chinese.prefix.ends_with("-" + short_hash(scanner::slugify(kLongChineseName)))) << chinese.prefix;
  EXPECT_NE(chinese.prefix, other.prefix);
  EXPECT_NE(chinese.database, other.database);
  expect_fitting(chinese);

  EXPECT_EQ(error_of([] { for_new_project("ᚠᚢ"); }),
            "The project name \"ᚠᚢ\" has no letters or digits that Docker accepts in container names.");
}

// A row stored before names were stored, as far as its names depend on it.
models::Project older_row(const std::string& name, models::DatabaseType database,
                          models::QueueType queue = models::QueueType::Redis) {
  models::Project row;
  row.name = name;
  row.database = database;
  row.cache = models::CacheType::Redis;
  row.queue = queue;
  return row;
}

// The previous release named containers "harvoke-" and the ASCII slug, and databases the slug
// with "_" for "-", uncut; the server then held the database as it allows it.
TEST(EngineNames, RowsStoredBeforeKeepTheNamesThatWorked) {
  using models::DatabaseType;
  const std::string crm = "Customer relationship management system for acme";
  const std::string crm_prefix = "harvoke-customer-relationship-management-system-for-acme";  // 56 bytes
  const std::string crm_database = "customer_relationship_management_system_for_acme";
  const std::string shop = "Интернет-магазин бытовой электроники";  // its database: 69 bytes
  const std::string shop_prefix = "harvoke-internet-magazin-bytovoj-elektroniki";
  const std::string greek = "αβγδεζηθικλμνξοπρστυφχψωαβγδεζηθ";  // 32 letters, 64 bytes
  const std::string greek_prefix = "harvoke-abgdezethiklmn-xoprstyphchpsoabgdezeth";
  const struct {
    models::Project row;
    models::EngineNames names;
  } kept[] = {
      // "-app", "-db" and "-redis" each fit one DNS label.
      {older_row(crm, DatabaseType::Postgresql), {crm_prefix, crm_database}},
      // PostgreSQL kept the first 63 bytes.
      {older_row(shop, DatabaseType::Postgresql), {shop_prefix, "интернет_магазин_бытовой_электрон"}},
      // ... never half a character: 62 bytes.
      {older_row(greek, DatabaseType::Postgresql), {greek_prefix, "αβγδεζηθικλμνξοπρστυφχψωαβγδεζη"}},
      // MySQL and MariaDB count characters.
      {older_row(greek, DatabaseType::Mysql), {greek_prefix, greek}},
      {older_row(greek, DatabaseType::Mariadb), {greek_prefix, greek}},
      {older_row("Café Shop", DatabaseType::Mysql), {"harvoke-cafe-shop", "café_shop"}},
  };
  for (const auto& [row, names] : kept) EXPECT_EQ(used_so_far(row), names) << row.name;

  // Names that never worked are made as a new project's.
  // "-rabbitmq" is one byte over a DNS label.
  const auto rabbit = used_so_far(older_row(crm, DatabaseType::Postgresql, models::QueueType::Rabbitmq));
  EXPECT_EQ(rabbit, (models::EngineNames{for_new_project(crm).prefix, crm_database}));
  expect_fitting(rabbit);
  // 65 characters are more than MySQL takes; a letter beyond the Basic Multilingual Plane is not
  // taken at all; without a database server none was ever created.
  std::string long_greek;
  for (int i = 0; i < 64; ++i) long_greek += "α";
  // 64 characters in 128 bytes are what MySQL and MariaDB take.
  for (const auto type : {DatabaseType::Mysql, DatabaseType::Mariadb}) {
    EXPECT_EQ(used_so_far(older_row(long_greek, type)).database, long_greek);
  }
  long_greek += "α";
  EXPECT_EQ(used_so_far(older_row(long_greek, DatabaseType::Mysql)), for_new_project(long_greek));
  EXPECT_EQ(used_so_far(older_row("𐐀 shop", DatabaseType::Mariadb)), (models::EngineNames{"harvoke-shop", "shop"}));
  EXPECT_EQ(used_so_far(older_row("Café Shop", DatabaseType::Sqlite)), (models::EngineNames{"harvoke-cafe-shop", "cafe_shop"}));
  // Nothing left for Docker: a name that never started anything gets a hash.
  EXPECT_EQ(used_so_far(older_row("!!!", DatabaseType::Postgresql)),
            (models::EngineNames{"harvoke-" + short_hash("!!!"), short_hash("!!!")}));
}

TEST(EngineNames, TakenNamesAreMadeApartWithAHashOfTheSeed) {
  const std::set<std::string> taken = {"harvoke-cafe", "harvoke-cafe-" + short_hash("id-1")};
  const auto unused = [&](const std::string& name, const std::string& seed) {
    return engine_names::unused_name(name, engine_names::kMaxPrefixBytes, '-', seed, taken);
  };
  EXPECT_EQ(unused("harvoke-tea", "id-1"), "harvoke-tea");
  EXPECT_EQ(unused("harvoke-cafe", "id-2"), "harvoke-cafe-" + short_hash("id-2"));
  EXPECT_EQ(unused("harvoke-cafe", "id-1"), "harvoke-cafe-" + short_hash("id-1#1"));
}

TEST(EngineNames, TheHashIsTheSameEverywhere) {
  EXPECT_EQ(short_hash(""), "4fd0bfc1");
  EXPECT_EQ(short_hash("a"), "296230c0");
  EXPECT_EQ(short_hash("my-shop"), "97a012e1");
}

// ---- In the store ----

std::map<std::string, models::EngineNames> stored_names() {
  std::map<std::string, models::EngineNames> names;
  for (const auto& project : db::Database::open().list_projects()) names[project.id] = project.engine_names;
  return names;
}

class EngineNamesStoreTest : public ::testing::Test {
 protected:
  testing::McpTestWorld world_;  // its HOME holds the store of both programs
};

TEST_F(EngineNamesStoreTest, OlderRowsGetTheNamesTheyUsedOnceAndApart) {
  testing::write_older_store(db::Database::default_path(),
                  {{"cafe-old", "Café", "2024-01-01T00:00:00+00:00"},
                   {"cafe-new", "Cafe", "2024-02-01T00:00:00+00:00"},
                   {"app-1", "My App", "2024-01-01T00:00:00+00:00"},
                   {"app-2", "my app", "2024-03-01T00:00:00+00:00"},
                   {"long", kLongChineseName, "2024-01-01T00:00:00+00:00"},
                   {"crm", "Customer relationship management system for acme", "2024-01-01T00:00:00+00:00"},
                   {"shop", "Интернет-магазин бытовой электроники", "2024-01-01T00:00:00+00:00"},
                   {"greek", "αβγδεζηθικλμνξοπρστυφχψωαβγδεζηθ", "2024-01-01T00:00:00+00:00", "mysql"},
                   {"bangs-1", "!!!", "2024-01-01T00:00:00+00:00"},
                   {"bangs-2", "!!!", "2024-01-02T00:00:00+00:00"}});
  const std::string bangs = short_hash("!!!");
  // The oldest of those sharing a name keeps it; the others get a hash of their id.
  const std::map<std::string, models::EngineNames> expected = {
      {"cafe-old", {"harvoke-cafe", "café"}},
      {"cafe-new", {"harvoke-cafe-" + short_hash("cafe-new"), "cafe"}},
      {"app-1", {"harvoke-my-app", "my_app"}},
      {"app-2", {"harvoke-my-app-" + short_hash("app-2"), "my_app_" + short_hash("app-2")}},
      // PostgreSQL held the first 21 of its 27 characters; its prefix never fit.
      {"long", {for_new_project(kLongChineseName).prefix, kLongChineseName.substr(0, 63)}},
      {"crm", {"harvoke-customer-relationship-management-system-for-acme",
               "customer_relationship_management_system_for_acme"}},
      {"shop", {"harvoke-internet-magazin-bytovoj-elektroniki", "интернет_магазин_бытовой_электрон"}},
      {"greek", {"harvoke-abgdezethiklmn-xoprstyphchpsoabgdezeth", "αβγδεζηθικλμνξοπρστυφχψωαβγδεζηθ"}},
      {"bangs-1", {"harvoke-" + bangs, bangs}},
      {"bangs-2", {"harvoke-" + bangs + "-" + short_hash("bangs-2"), bangs + "_" + short_hash("bangs-2")}},
  };
  EXPECT_EQ(stored_names(), expected);
  for (const auto* renamed : {"cafe-new", "app-2", "long", "bangs-1", "bangs-2"}) expect_fitting(expected.at(renamed));

  // Once: a later open, also after a rename, changes nothing.
  {
    auto store = db::Database::open();
    auto cafe = store.get_project("cafe-old").value();
    cafe.name = "Tea";
    cafe.engine_names = {"harvoke-tea", "tea"};
    store.update_project(cafe);
  }
  EXPECT_EQ(stored_names(), expected);

  // A row an older program adds after that is named apart from all of them at the next open.
  db::Database::open().connection().execute(
      "INSERT INTO projects (id, name, path, php_version, database_type, cache_type, queue_type, web_server, "
      "domain, created_at, updated_at) VALUES ('cafe-3', 'CAFE', '/code/cafe-3', '8.3', 'mysql', 'redis', "
      "'redis', 'nginx', 'cafe3.test', '2025-01-01T00:00:00+00:00', '2025-01-01T00:00:00+00:00')");
  EXPECT_EQ(stored_names().at("cafe-3"),
            (models::EngineNames{"harvoke-cafe-" + short_hash("cafe-3"), "cafe_" + short_hash("cafe-3")}));
}

// The desktop program and the MCP server may open an older store at the same moment: each row
// is still named once, and no two rows share a name.
TEST_F(EngineNamesStoreTest, TwoProgramsOpeningAnOlderStoreAtOnceNameEachRowOnce) {
  std::vector<testing::OlderRow> rows;
  for (int i = 0; i < 500; ++i) {
    rows.push_back({"shop-" + std::to_string(i), i % 2 == 0 ? "Shop" : "SHOP",
                    "2024-01-01T00:00:00." + std::to_string(1000 + i) + "+00:00"});
  }
  testing::write_older_store(db::Database::default_path(), rows);

  std::vector<std::string> failures(4);
  std::atomic<std::size_t> waiting = failures.size();
  std::vector<std::thread> programs;
  for (auto& failure : failures) {
    programs.emplace_back([&failure, &waiting] {
      for (--waiting; waiting > 0;) std::this_thread::yield();
      failure = error_of([] { db::Database::open(); });
    });
  }
  for (auto& program : programs) program.join();
  for (const auto& failure : failures) EXPECT_EQ(failure, "(no error)");

  const auto names = stored_names();
  EXPECT_EQ(names.at("shop-0"), (models::EngineNames{"harvoke-shop", "shop"}));
  std::set<std::string> prefixes;
  std::set<std::string> databases;
  for (const auto& [id, held] : names) {
    if (id != "shop-0") {
      EXPECT_EQ(held, (models::EngineNames{"harvoke-shop-" + short_hash(id), "shop_" + short_hash(id)})) << id;
    }
    prefixes.insert(held.prefix);
    databases.insert(held.database);
  }
  EXPECT_EQ(prefixes.size(), rows.size());
  EXPECT_EQ(databases.size(), rows.size());
}

TEST_F(EngineNamesStoreTest, NamesAreFixedWhenTheProjectIsStored) {
  auto project = testing::stored_project("Shop", "/code/shop");
  EXPECT_EQ(stored_names().at(project.id), (models::EngineNames{"harvoke-shop", "shop"}));
  // A second record of the same name is stored apart; given names another row holds are refused.
  auto twin = testing::stored_project("Shop", "/code/twin");
  EXPECT_EQ(stored_names().at(twin.id),
            (models::EngineNames{"harvoke-shop-" + short_hash(twin.id), "shop_" + short_hash(twin.id)}));
  auto clash = project;
  clash.id = "clash";
  clash.path = "/code/clash";
  clash.engine_names = {"harvoke-shop", "clash"};
  EXPECT_EQ(error_of([&] { db::Database::open().insert_project(clash); }),
            "UNIQUE constraint failed: projects.engine_prefix");

  // Renaming the project keeps its names.
  project.name = "Shop Renamed";
  project.engine_names = {};
  db::Database::open().update_project(project);
  EXPECT_EQ(stored_names().at(project.id), (models::EngineNames{"harvoke-shop", "shop"}));
}

TEST_F(EngineNamesStoreTest, BothProgramsUseTheStoredNames) {
  testing::write_older_store(db::Database::default_path(), {{"cafe-old", "Café", "2024-01-01T00:00:00+00:00"},
                                                 {"cafe-new", "Cafe", "2024-02-01T00:00:00+00:00"}});
  testing::FakeTools fakes{{"docker"}};
  testing::ScopedBrewLocations no_brew;
  testing::ScopedHostsFile hosts;
  const std::string prefix = "harvoke-cafe-" + short_hash("cafe-new");
  const auto listings = [&] {
    std::vector<std::string> filters;
    for (const auto& args : fakes.args("docker")) {
      if (args.size() > 3 && args[0] == "ps") filters.push_back(args[3]);
    }
    return filters;
  };

  AppState desktop(db::Database::open());
  const auto status = testing::call_command(desktop, "get_environment_status", {{"id", "cafe-new"}});
  ASSERT_TRUE(status && status->ok) << status->value;
  EXPECT_EQ(listings(), std::vector<std::string>{"name=" + prefix});

  fakes.clear_calls();
  const auto handler = world_.handler("cafe-new");
  mcp::answer_request(handler, "tools/call", {{"name", "status"}, {"arguments", Json::object()}});
  EXPECT_EQ(listings(), std::vector<std::string>{"name=" + prefix});
}

}  // namespace
}  // namespace harvoke
