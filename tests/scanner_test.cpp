/*
 * Runs scan_project on fixture folders and on small folders written into a TempDir, and compares
 * the ProjectScan it returns or the error it throws. The usual path is to write files, scan, then
 * check fields; error_of turns a refusal into its message. Many tests compare the whole list of
 * warnings in order, so an added or reordered warning shows up in tests about other things.
 * Several rewrite files and scan the same folder again, which relies on each scan reading the disk
 * afresh. Messages contain full paths, so expected texts are built from the temporary folder.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine_names.h"
#include "error.h"
#include "scanner.h"
#include "support/error_of.h"
#include "support/temp_dir.h"
#include "text.h"

namespace harvoke {
namespace {

namespace fs = std::filesystem;
using models::CacheType;
using models::DatabaseType;
using models::ProjectScan;
using models::QueueType;

// Ends in a slash because the folder names are appended to it directly.
const std::string kFixtures = std::string(HARVOKE_FIXTURES_DIR) + "/scan/";

using testing::error_of;

// A Laravel folder (artisan + composer.json) with the given .env, or none when empty.
fs::path laravel_folder(const testing::TempDir& dir, const std::string& env) {
  // The empty object sets no PHP or Laravel version, so such settings must come from files the
  // test adds. An empty env writes no file at all; a test that needs an unusual .env writes it
  // afterwards. The fixed folder name makes "app.local" the domain to fall back on.
  dir.write("app/artisan", "");
  dir.write("app/composer.json", "{}");
  if (!env.empty()) dir.write("app/.env", env);
  return dir.path() / "app";
}

// Tests that care how the path is spelled, such as one ending in "/./", call scan_project
// themselves.
ProjectScan scan(const fs::path& folder) { return scanner::scan_project(folder.string()); }

TEST(ScanFixtures, MatchExpectedRecords) {
  struct Case {
    std::string folder;
    std::string expected;  // "{PATH}" stands for the folder
  };
  // The raw strings use a ~ delimiter because some warnings contain a bracket followed by a quote,
  // which would end a plain raw string early. The last row shows that a folder without a known
  // stack still gets "laravel" as its stack, with is_laravel false and two warnings.
  const std::vector<Case> cases{
      {"laravel-pgsql",
       R"~({"path":"{PATH}","name":"laravel-pgsql","stack":"laravel","is_laravel":true,"laravel_version":"11",)~"
       R"~("php_version":"8.2","node_version":"22","package_manager":"npm","dev_command":"npm run dev",)~"
       R"~("dev_tool":"vite","database":"postgresql","cache":"redis","queue":"redis","session_driver":"redis",)~"
       R"~("db_host":"127.0.0.1","db_port":"5432","db_database":"shop","db_username":"shop",)~"
       R"~("db_password":"s3cret","app_url":"http://Shop.test:8000/","suggested_domain":"shop.test",)~"
       R"~("has_artisan":true,"has_composer":true,"has_vite":true,"warnings":[],"scripts":["dev","build"]})~"},
      {"laravel-sqlite",
       R"~({"path":"{PATH}","name":"laravel-sqlite","stack":"laravel","is_laravel":true,"laravel_version":"10",)~"
       R"~("php_version":"8.2","node_version":null,"package_manager":null,"dev_command":null,"dev_tool":null,)~"
       R"~("database":"sqlite","cache":"file","queue":"database","session_driver":null,"db_host":null,)~"
       R"~("db_port":null,"db_database":null,"db_username":null,"db_password":null,)~"
       R"~("app_url":"http://localhost","suggested_domain":"laravel-sqlite.local","has_artisan":true,"has_composer":true,)~"
       R"~("has_vite":false,"warnings":["No .env file found — will use .env.example as template"],"scripts":null})~"},
      {"vite-pnpm",
       R"~({"path":"{PATH}","name":"vite-pnpm","stack":"javascript","is_laravel":false,"laravel_version":null,)~"
       R"~("php_version":"8.4","node_version":"20","package_manager":"pnpm","dev_command":"pnpm run dev",)~"
       R"~("dev_tool":"vite","database":"postgresql","cache":"redis","queue":"redis","session_driver":null,)~"
       R"~("db_host":null,"db_port":null,"db_database":null,"db_username":null,"db_password":null,)~"
       R"~("app_url":null,"suggested_domain":"vite-pnpm.local","has_artisan":false,"has_composer":false,)~"
       R"~("has_vite":true,"warnings":["engines.node is \">=18\" — using Node 20 in Docker )~"
       R"~((Node 18 image not available)"],"scripts":["dev","preview","build"]})~"},
      {"plain-folder",
       R"~({"path":"{PATH}","name":"plain-folder","stack":"laravel","is_laravel":false,"laravel_version":null,)~"
       R"~("php_version":"8.4","node_version":null,"package_manager":null,"dev_command":null,"dev_tool":null,)~"
       R"~("database":"postgresql","cache":"redis","queue":"redis","session_driver":null,"db_host":null,)~"
       R"~("db_port":null,"db_database":null,"db_username":null,"db_password":null,"app_url":null,)~"
       R"~("suggested_domain":"plain-folder.local","has_artisan":false,"has_composer":false,"has_vite":false,)~"
       R"~("warnings":["Could not detect a supported stack (Laravel or JavaScript with package.json)",)~"
       R"~("Could not detect a Laravel project (missing artisan or composer.json)"],"scripts":null})~"},
  };
  for (const auto& c : cases) {
    const std::string path = kFixtures + c.folder;
    const std::string expected = text::replace_all(c.expected, "{PATH}", path);
    const ProjectScan result = scanner::scan_project(path);
    // Compares the text itself, so the order of the fields and the nulls written for absent values
    // are part of what is checked.
    EXPECT_EQ(json_form::dump(Json(result)), expected) << c.folder;
    // The interface sends the record back; it must read as the same record.
    EXPECT_EQ(json_form::parse(expected).get<ProjectScan>(), result) << c.folder;
  }
}

TEST(Scan, RefusesWhatIsNotAFolderAndFollowsLinks) {
  testing::TempDir dir;
  const auto file = dir.write("file.txt", "x");
  // The empty string is tried too, so it must be refused and not taken as the current folder.
  for (const std::string& path : {file.string(), (dir.path() / "missing").string(), std::string()}) {
    EXPECT_EQ(error_of([&] { scanner::scan_project(path); }), "Path does not exist or is not a directory") << path;
  }
  dir.write("real/package.json", R"({"scripts":{"dev":"vite"}})");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  const ProjectScan linked = scan(dir.path() / "link");
  // The files are read through the link, but the name is the link's own and not that of the folder
  // it leads to.
  EXPECT_EQ(linked.name, "link");
  EXPECT_EQ(linked.dev_command, "npm run dev");
}

// The domain is the slug of the name plus ".local"; a name such as "!!!" has an empty slug and
// gives "project" instead.
TEST(Scan, NameAndSuggestedDomainComeFromTheLastComponent) {
  testing::TempDir dir;
  fs::create_directories(dir.path() / "My Shop");
  fs::create_directories(dir.path() / "!!!");
  EXPECT_EQ(scan(dir.path() / "My Shop").suggested_domain, "my-shop.local");
  EXPECT_EQ(scan(dir.path() / "!!!").suggested_domain, "project.local");
  // The ending "/./" is ignored when the name is worked out, yet the path in the record stays
  // exactly as it was given.
  const ProjectScan trailing = scanner::scan_project((dir.path() / "My Shop").string() + "/./");
  EXPECT_EQ(trailing.name, "My Shop");
  EXPECT_EQ(trailing.path, (dir.path() / "My Shop").string() + "/./");
  // The root has no last component to name the project after, so the fallback is used.
  EXPECT_EQ(scanner::scan_project("/").name, "project");
}

// Whatever the folder is called and whatever APP_URL says, the wizard is offered a domain the
// program itself accepts.
TEST(Scan, EverySuggestedDomainPassesTheDomainRule) {
  // At 68 characters the slug is longer than the 63 that a domain label may have, so it has to be
  // cut. The cut keeps 54 characters and adds a hyphen and a hash of the whole slug.
  const std::string long_name = "Customer Relationship Management Platform For The Northern Region XY";
  ASSERT_EQ(long_name.size(), 68u);
  struct Case {
    std::string folder;
    std::optional<std::string> app_url;
    std::string domain;
  };
  // An APP_URL host is used, lower-cased, only if it is a usable local name; otherwise the
  // folder's name decides. Letters outside ASCII are rewritten for a folder name, so "Café" gives
  // "cafe", but a host such as "café.test" is dropped. Plain localhost is passed over as well,
  // although the domain rule accepts it.
  const std::vector<Case> cases{
      {"Café", std::nullopt, "cafe.local"},
      {"日本語アプリ", std::nullopt, "ri-ben-yuapuri.local"},
      {long_name, std::nullopt,
       "customer-relationship-management-platform-for-the-nort-" +
           engine_names::short_hash(scanner::slugify(long_name)) + ".local"},
      {"ᚠᚢ", std::nullopt, "project.local"},
      {"shop", "http://127.0.0.2", "shop.local"},
      {"shop", "HTTP://Shop.test", "shop.test"},
      {"shop", "Https://api.Shop.test:8443/x", "api.shop.test"},
      {"shop", "http://${APP_HOST}", "shop.local"},
      {"shop", "${APP_URL}", "shop.local"},
      {"shop", "http://café.test", "shop.local"},
      {"shop", "https://shop.example.com", "shop.local"},
      {"shop", "http://localhost:8000", "shop.local"},
      {"Café", "http://", "cafe.local"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder + " " + c.app_url.value_or("(no APP_URL)"));
    testing::TempDir dir;
    dir.write(c.folder + "/artisan", "");
    dir.write(c.folder + "/composer.json", "{}");
    // A row without APP_URL still needs some .env, because a Laravel folder with neither .env nor
    // .env.example makes the scan fail.
    dir.write(c.folder + "/.env", c.app_url ? "APP_URL=" + *c.app_url + "\n" : "DB_CONNECTION=sqlite\n");
    const std::string domain = scan(dir.path() / c.folder).suggested_domain;
    EXPECT_EQ(domain, c.domain);
    // The rule returns the domain in its tidied form, so equality also shows that the suggestion
    // needed no more tidying.
    EXPECT_EQ(scanner::validate_local_dev_domain(domain), domain);
  }
  // Long names that differ only past the cut keep apart.
  testing::TempDir dir;
  // Only the 68th character differs, far behind the cut at 54. The kept parts are equal, so the
  // hash alone tells the two domains apart.
  const std::string other_name = long_name.substr(0, 67) + "Z";
  fs::create_directories(dir.path() / long_name);
  fs::create_directories(dir.path() / other_name);
  EXPECT_NE(scan(dir.path() / long_name).suggested_domain, scan(dir.path() / other_name).suggested_domain);
}

TEST(Scan, LaravelEnvFallsBackToTheExample) {
  testing::TempDir dir;
  const auto app = laravel_folder(dir, "");
  const std::string env_warning = "No .env file found — will use .env.example as template";
  // When neither file exists the error names the example, the last one tried.
  EXPECT_EQ(error_of([&] { scan(app); }), "Could not read " + (app / ".env.example").string());

  // DB_DATABASE is set so that the warning about a missing database name does not join the list
  // compared below.
  dir.write("app/.env.example", "DB_CONNECTION=mysql\nDB_DATABASE=shop\n");
  ProjectScan result = scan(app);
  EXPECT_EQ(result.database, DatabaseType::Mysql);
  EXPECT_EQ(result.warnings, std::vector<std::string>{env_warning});

  // A .env that exists but cannot be read (here a folder) is passed over without the warning.
  fs::create_directory(app / ".env");
  result = scan(app);
  EXPECT_EQ(result.database, DatabaseType::Mysql);
  EXPECT_TRUE(result.warnings.empty());

  // Without an example, the error names the .env the user has.
  fs::remove(app / ".env.example");
  EXPECT_EQ(error_of([&] { scan(app); }), "Could not read " + (app / ".env").string());
}

// A .env (or, without one, the .env.example) that links out of the folder is refused naming the
// link, also where an example could stand in: its values are never read. A link inside is read.
TEST(Scan, EnvFileLinksAreFollowedOnlyInsideTheFolder) {
  testing::TempDir dir;
  // Lies beside the project folder and not in it, so every link that leads here leaves the
  // project.
  const fs::path secrets = dir.write("home/secrets.env", "DB_CONNECTION=mysql\nDB_PASSWORD=hunter2\n");
  struct Case {
    std::string link;    // in the project
    std::string target;  // what it leads to
    bool example;        // whether the project has a plain .env.example too
    bool refused;
  };
  // The resolved target decides, not how the link is written: "config/../../home" starts inside
  // the folder but ends outside. In the last row the example says sqlite, so reading mariadb
  // proves that the inner link was followed and the example not used.
  const std::vector<Case> cases{
      {".env", secrets.string(), true, true},
      {".env", "../home/secrets.env", false, true},
      {".env", "config/../../home/secrets.env", true, true},
      {".env.example", secrets.string(), false, true},
      {".env", "config/shop.env", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link + " -> " + c.target);
    // Clears the links and examples of the row before; the secrets file is outside this folder and
    // stays.
    fs::remove_all(dir.path() / "app");
    const fs::path app = laravel_folder(dir, "");
    // Also creates config, without which the target "config/../../home/secrets.env" would not
    // resolve.
    dir.write("app/config/shop.env", "DB_CONNECTION=mariadb\n");
    if (c.example) dir.write("app/.env.example", "DB_CONNECTION=sqlite\n");
    fs::create_symlink(c.target, app / c.link);
    if (c.refused) {
      // The message gives the resolved target, so the relative links end in the same text as the
      // absolute one.
      EXPECT_EQ(error_of([&] { scan(app); }),
                (app / c.link).string() + " links to " + secrets.string() + ", outside " + app.string());
    } else {
      EXPECT_EQ(scan(app).database, DatabaseType::Mariadb);
    }
  }
}

// Among the rules shown: a byte-order mark and carriage returns are ignored, the later DB_PORT
// wins, blanks around the equals sign and a leading "export" are dropped, and a comment after an
// unquoted value is cut off. Double quotes undo backslash escapes, so the password becomes a="b$,
// while single quotes keep the double quotes inside them.
TEST(Scan, EnvSettingsAreReadAsLaravelReadsThem) {
  testing::TempDir dir;
  // The literal is split after the byte-order mark because D and B are hexadecimal digits and
  // would otherwise be taken as part of the last \x escape.
  const auto app = laravel_folder(dir,
                                  "\xEF\xBB\xBF" "DB_HOST='my\"db\"host'\r\n"
                                  "DB_PORT=1\r\n"
                                  "  # comment=ignored\r\n"
                                  "DB_PORT = 2\r\n"
                                  "APP_URL=\"https://Shop.Example.com/path\"\r\n"
                                  "export DB_USERNAME=me # mine\r\n"
                                  "DB_PASSWORD=\"a=\\\"b\\$\"\r\n");
  const ProjectScan result = scan(app);
  EXPECT_EQ(result.db_host, "my\"db\"host");
  EXPECT_EQ(result.db_port, "2");
  EXPECT_EQ(result.db_username, "me");
  EXPECT_EQ(result.db_password, "a=\"b$");
  EXPECT_EQ(result.app_url, "https://Shop.Example.com/path");
  EXPECT_EQ(result.suggested_domain, "app.local") << "a public host gives the folder's domain";
}

// Small folders, each showing one rule of the scan: what .env and config files say, the
// domain an APP_URL suggests, the PHP version composer's constraint allows, which file failed.
TEST(Scan, SmallFolders) {
  // An empty optional means the field is not checked in that row. Warnings are compared in every
  // row without error_start, so leaving them out there claims that the scan gives none.
  struct Case {
    std::string what;
    std::map<std::string, std::string> files;  // beside artisan and an empty composer.json; .env gets DB_DATABASE
    std::optional<DatabaseType> database;
    std::optional<std::string> suggested_domain;
    std::optional<std::string> php_version;
    std::vector<std::string> warnings;
    std::string error_start;  // the scan fails with a message starting so
  };
  const std::string no_php = "\xE2\x80\x94 using PHP ";
  // The PHP rows pick the lowest of 8.2 to 8.5 that the constraint admits: "^7.3|^8.0" gives 8.2
  // and ">=8.3 <9" gives 8.3. If none fits or the text cannot be read as a constraint, the version
  // written in it is used with a warning, so "^7.4" gives 7.4.
  const std::vector<Case> cases = {
      {"Latin-1 .env",
       {{".env", "APP_NAME=\"Caf\xE9\"\nDB_CONNECTION=mysql\n"}, {".env.example", "DB_CONNECTION=sqlite\n"}},
       DatabaseType::Mysql,
       {},
       {},
       {"{DIR}/.env is not UTF-8 text \u2014 settings in it may be read wrong; save it as UTF-8"}},
      {"Latin-1 config comment",
       {{".env", "A=1\n"}, {"config/database.php", "<?php // caf\xE9\nreturn ['default' => env('DB_CONNECTION', 'mysql')];\n"}},
       DatabaseType::Mysql},
      {"inline comment", {{".env", "DB_CONNECTION=mysql # local\n"}}, DatabaseType::Mysql},
      {"quoted and exported", {{".env", "export DB_CONNECTION='mariadb'\n"}}, DatabaseType::Mariadb},
      {"localhost", {{".env", "APP_URL=http://localhost\n"}}, std::nullopt, "shop.local"},
      {"loopback address", {{".env", "APP_URL=http://127.0.0.1:8000/\n"}}, std::nullopt, "shop.local"},
      {"IPv6 loopback", {{".env", "APP_URL=http://[::1]:8000\n"}}, std::nullopt, "shop.local"},
      {"any address", {{".env", "APP_URL=\"https://0.0.0.0\"\n"}}, std::nullopt, "shop.local"},
      {"LOCALHOST", {{".env", "APP_URL=http://LOCALHOST.:80\n"}}, std::nullopt, "shop.local"},
      {"local name", {{".env", "APP_URL=http://shop.localhost\n"}}, std::nullopt, "shop.localhost"},
      {"Laravel 8", {{".env", "DB_CONNECTION=sqlite\n"}, {"composer.json", R"({"require":{"php":"^7.3|^8.0"}})"}}, std::nullopt, std::nullopt, "8.2"},
      {"Laravel 9", {{".env", "DB_CONNECTION=sqlite\n"}, {"composer.json", R"({"require":{"php":"^8.0.2"}})"}}, std::nullopt, std::nullopt, "8.2"},
      {"8.3 up", {{".env", "DB_CONNECTION=sqlite\n"}, {"composer.json", R"({"require":{"php":">=8.3 <9"}})"}}, std::nullopt, std::nullopt, "8.3"},
      {"8.4 only", {{".env", "DB_CONNECTION=sqlite\n"}, {"composer.json", R"({"require":{"php":"~8.4.1"}})"}}, std::nullopt, std::nullopt, "8.4"},
      {"8.5 only", {{".env", "DB_CONNECTION=sqlite\n"}, {"composer.json", R"({"require":{"php":"8.5.*"}})"}}, std::nullopt, std::nullopt, "8.5"},
      {"nothing offered",
       {{".env", "DB_CONNECTION=sqlite\n"}, {"composer.json", R"({"require":{"php":"^7.4"}})"}},
       std::nullopt,
       std::nullopt,
       "7.4",
       {"composer.json requires PHP \"^7.4\", which none of 8.2, 8.3, 8.4 and 8.5 meets " + no_php + "7.4"}},
      {"unreadable constraint",
       {{".env", "DB_CONNECTION=sqlite\n"}, {"composer.json", R"({"require":{"php":"8.1 or so"}})"}},
       std::nullopt,
       std::nullopt,
       "8.1",
       {"composer.json requires PHP \"8.1 or so\", which none of 8.2, 8.3, 8.4 and 8.5 meets " + no_php + "8.1"}},
      {"broken composer.json", {{".env", "DB_CONNECTION=sqlite\n"}, {"composer.json", "{\"require\": "}}, {}, {}, {}, {}, "Could not parse {DIR}/composer.json: "},
      {"Latin-1 composer.json",
       {{".env", "DB_CONNECTION=sqlite\n"}, {"composer.json", "{\"name\": \"caf\xE9\"}"}},
       {}, {}, {}, {},
       "Could not read {DIR}/composer.json: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    dir.write("shop/artisan", "");
    dir.write("shop/composer.json", "{}");
    // The added DB_DATABASE line keeps the warning about a missing database name out of the
    // results. A row's composer.json replaces the empty one written just before.
    for (const auto& [name, content] : c.files) dir.write("shop/" + name, (name == ".env" ? "DB_DATABASE=shop\n" : "") + content);
    const auto folder = dir.path() / "shop";
    if (!c.error_start.empty()) {
      const std::string expected = text::replace_all(c.error_start, "{DIR}", folder.string());
      const std::string error = error_of([&] { scan(folder); });
      // Only the start is compared, because a parse error goes on with details that the table
      // leaves out.
      EXPECT_TRUE(error.starts_with(expected)) << c.what << ": " << error;
      continue;
    }
    const ProjectScan result = scan(folder);
    if (c.database) {
      EXPECT_EQ(result.database, *c.database) << c.what;
    }
    if (c.suggested_domain) {
      EXPECT_EQ(result.suggested_domain, *c.suggested_domain) << c.what;
    }
    if (c.php_version) {
      EXPECT_EQ(result.php_version, *c.php_version) << c.what;
    }
    std::vector<std::string> warnings;
    for (const auto& warning : c.warnings) warnings.push_back(text::replace_all(warning, "{DIR}", folder.string()));
    EXPECT_EQ(result.warnings, warnings) << c.what;
  }
}

// The one setting that matters is on the last line, after 200000 others. If reading stopped early
// the database would be the PostgreSQL default and not SQLite.
TEST(Scan, HugeEnvFileIsReadWhole) {
  testing::TempDir dir;
  std::string env;
  for (int i = 0; i < 200000; ++i) env += "KEY_" + std::to_string(i) + "=\"value " + std::to_string(i) + "\"\n";
  env += "DB_CONNECTION=sqlite\n";
  const auto app = laravel_folder(dir, env);
  EXPECT_EQ(scan(app).database, DatabaseType::Sqlite);
}

TEST(Scan, DriversFollowEnvThenConfigThenDefault) {
  struct Case {
    std::string env;
    DatabaseType database;
    CacheType cache;
    QueueType queue;
  };
  // Values match in any case. An empty DB_CONNECTION means no database, while an unknown one such
  // as sqlsrv falls back to PostgreSQL. CACHE_STORE goes before CACHE_DRIVER and QUEUE_CONNECTION
  // before QUEUE_DRIVER. A QUEUE_CONNECTION of "null" gives Redis, because once the key is present
  // the config file is no longer asked.
  const std::vector<Case> cases{
      {"DB_CONNECTION=MySQL", DatabaseType::Mysql, CacheType::Redis, QueueType::Database},
      {"DB_CONNECTION=", DatabaseType::None, CacheType::Redis, QueueType::Database},
      {"DB_CONNECTION=sqlsrv", DatabaseType::Postgresql, CacheType::Redis, QueueType::Database},
      {"DB_CONNECTION=MariaDB\nCACHE_DRIVER=file", DatabaseType::Mariadb, CacheType::File, QueueType::Database},
      {"CACHE_STORE=array\nCACHE_DRIVER=file", DatabaseType::Postgresql, CacheType::None, QueueType::Database},
      {"CACHE_STORE=VALKEY\nQUEUE_CONNECTION=sync", DatabaseType::Postgresql, CacheType::Valkey, QueueType::None},
      {"CACHE_STORE=db\nQUEUE_CONNECTION=null", DatabaseType::Postgresql, CacheType::Database, QueueType::Redis},
      {"QUEUE_CONNECTION=amqp\nQUEUE_DRIVER=database", DatabaseType::Postgresql, CacheType::Redis,
       QueueType::Rabbitmq},
  };
  // Every folder has config/queue.php defaulting to database, which counts only without QUEUE_CONNECTION.
  for (const auto& c : cases) {
    testing::TempDir dir;
    const auto app = laravel_folder(dir, c.env + "\n");
    dir.write("app/config/queue.php", "<?php return [\n    'default' => env('QUEUE_CONNECTION', 'database'),\n];\n");
    const ProjectScan result = scan(app);
    EXPECT_EQ(result.database, c.database) << c.env;
    EXPECT_EQ(result.cache, c.cache) << c.env;
    EXPECT_EQ(result.queue, c.queue) << c.env;
  }
}

// The pattern allows spaces, tabs and line breaks between the parts of env(), but it needs single
// quotes and a second argument. Whatever does not fit, a missing file included, gives nullopt and
// no error.
TEST(ReadConfigDriver, OnlySingleQuotedDefaultsCount) {
  testing::TempDir dir;
  dir.write("config/session.php", "<?php return ['driver' => env(\n  'SESSION_DRIVER' ,\t'cookie' )];");
  dir.write("config/cache.php", "<?php return ['default' => env(\"CACHE_STORE\", \"file\")];");
  dir.write("config/queue.php", "<?php return ['default' => env('QUEUE_CONNECTION')];");
  const std::string folder = dir.path().string();
  EXPECT_EQ(scanner::read_config_driver(folder, "session", "driver"), "cookie");
  EXPECT_EQ(scanner::read_config_driver(folder, "cache", "default"), std::nullopt);
  EXPECT_EQ(scanner::read_config_driver(folder, "queue", "default"), std::nullopt);
  EXPECT_EQ(scanner::read_config_driver(folder, "database", "default"), std::nullopt);
  // A default that never ends must not take the matcher down.
  dir.write("config/database.php", "'default' => env('DB', '" + std::string(2'000'000, 'x'));
  EXPECT_EQ(scanner::read_config_driver(folder, "database", "default"), std::nullopt);
}

TEST(Scan, ComposerVersions) {
  struct Case {
    std::string composer;
    std::optional<std::string> php;
    std::optional<std::string> laravel;
  };
  // With no PHP constraint the Laravel version decides: "^10.0" gives 8.2, while "^11.0" gives
  // 8.4, the same as when nothing is known. The framework may also stand in require-dev, and its
  // version is cut to the major number unless it is a name such as dev-master. JSON of an
  // unexpected shape counts as saying nothing and does not fail the scan.
  const std::vector<Case> cases{
      {R"({"require":{"php":"^8.2|^8.3"}})", "8.2", std::nullopt},
      {R"({"require":{"php":">=8.1","laravel/framework":"^11.0"}})", "8.2", "11"},
      {R"({"require":{"php":"*","laravel/framework":"dev-master"}})", "8.2", "dev-master"},
      {R"({"require":{"laravel/framework":"^10.0"}})", "8.2", "10"},
      {R"({"require":{"laravel/framework":"^11.0"}})", "8.4", "11"},
      {R"({"require":{"php":8},"require-dev":{"php":"8.0","laravel/framework":"10.*"}})", "8.2", "10"},
      {R"({"require":"php"})", "8.4", std::nullopt},
      {R"([])", "8.4", std::nullopt},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    // There is no artisan file here, so the versions are read from composer.json even where the
    // folder is not a full Laravel project.
    dir.write("composer.json", c.composer);
    const ProjectScan result = scan(dir.path());
    EXPECT_EQ(result.php_version, c.php) << c.composer;
    EXPECT_EQ(result.laravel_version, c.laravel) << c.composer;
  }
}

// A composer.lock entry as composer writes it.
std::string locked(const std::string& name, const std::string& php) {
  // Both texts go into the JSON as they are, so they must not contain quotes or backslashes.
  return R"({"name":")" + name + R"(","version":"1.0.0","require":{"php":")" + php + R"("}})";
}

TEST(Scan, PhpVersionIsTheLowestThatComposerJsonAndItsLockAdmit) {
  struct Case {
    std::string what;
    std::string composer;
    std::optional<std::string> lock;
    std::string php;
    std::vector<std::string> warnings;
  };
  const std::string none_meets = "None of PHP 8.2, 8.3, 8.4 and 8.5 meets everything the project requires \u2014 using PHP ";
  // Every constraint has to hold at once. In the first row "^8.2" would allow 8.2, but the
  // platform 8.4 and a package needing ">=8.4" leave 8.4 as the lowest. If no version meets them
  // all, one is still chosen and the warning names a requirement it breaks: "~8.2.0" with platform
  // 8.3 gives 8.2. A broken lock only warns, and composer.json decides alone.
  const std::vector<Case> cases{
      // A speed-test tracker: platform pinned to 8.4 and packages locked for 8.3 and 8.4.
      {"platform and lock",
       R"({"require":{"php":"^8.2"},"config":{"platform":{"php":"8.4"}}})",
       R"({"packages":[)" + locked("brick/math", "^8.2") + "," + locked("symfony/clock", ">=8.3") + "," +
           locked("symfony/console", ">=8.4") + R"(],"packages-dev":[)" + locked("pestphp/pest", "^8.3.0") + "]}",
       "8.4"},
      {"platform only", R"({"require":{"php":"^8.2"},"config":{"platform":{"php":"8.3.12"}}})", std::nullopt, "8.3"},
      {"development packages count", R"({"require":{"php":"^8.2"}})",
       R"({"packages":[],"packages-dev":[)" + locked("phpunit/phpunit", ">=8.5") + "]}", "8.5"},
      {"lock without require.php", R"({})", R"({"packages":[)" + locked("laravel/framework", "^8.3") + "]}", "8.3"},
      {"packages without php", R"({"require":{"php":"^8.3"}})", R"({"packages":[{"name":"a/b","require":{}}]})", "8.3"},
      {"lock that cannot be met",
       R"({"require":{"php":"^8.2"},"config":{"platform":{"php":"8.4"}}})",
       R"({"packages":[)" + locked("old/thing", "^7.4") + "," + locked("new/thing", ">=8.4") + "]}",
       "8.4",
       {none_meets + "8.4, which does not meet composer.lock: old/thing requires PHP \"^7.4\""}},
      {"platform above require.php", R"({"require":{"php":"~8.2.0"},"config":{"platform":{"php":"8.3"}}})",
       std::nullopt, "8.2",
       {none_meets + "8.2, which does not meet composer.json config.platform.php \"8.3\""}},
      {"broken lock", R"({"require":{"php":"^8.3"}})", "{\"packages\": [", "8.3",
       {"Could not parse {DIR}/composer.lock: "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    dir.write("artisan", "");
    dir.write(".env", "DB_CONNECTION=sqlite\n");
    dir.write("composer.json", c.composer);
    if (c.lock) dir.write("composer.lock", *c.lock);
    const ProjectScan result = scan(dir.path());
    EXPECT_EQ(result.php_version, c.php);
    // Has to be an assertion that stops the test: the loop below uses the same index for both
    // lists and would read past the end of a shorter result.
    ASSERT_EQ(result.warnings.size(), c.warnings.size()) << ::testing::PrintToString(result.warnings);
    for (std::size_t i = 0; i < c.warnings.size(); ++i) {
      const std::string expected = text::replace_all(c.warnings[i], "{DIR}", dir.path().string());
      // A prefix is enough for the broken lock, whose message goes on with the parser's own words.
      EXPECT_TRUE(result.warnings[i].starts_with(expected)) << result.warnings[i];
    }
  }
}

// A composer.lock that links out of the folder is never read: what it pins does not count.
TEST(Scan, AComposerLockLinkingOutOfTheFolderIsNotRead) {
  testing::TempDir dir;
  // The package asks for 8.5 so that reading the lock would show: the result would then be 8.5 and
  // not the 8.3 that composer.json gives.
  const auto elsewhere = dir.write("home/composer.lock", R"({"packages":[)" + locked("new/thing", ">=8.5") + "]}");
  const fs::path app = laravel_folder(dir, "DB_CONNECTION=sqlite\n");
  dir.write("app/composer.json", R"({"require":{"php":"^8.3"}})");
  fs::create_symlink("../home/composer.lock", app / "composer.lock");
  // The scan goes on here, unlike with a .env that links outside, which ends it with an error. The
  // link costs only a warning that the packages' needs are unknown.
  const ProjectScan result = scan(app);
  EXPECT_EQ(result.php_version, "8.3");
  EXPECT_EQ(result.warnings, std::vector<std::string>{(app / "composer.lock").string() + " links to " +
                                                      elsewhere.string() + ", outside " + app.string() +
                                                      " \u2014 the PHP its packages need is not known"});
}

// What the wizard reads as no project at all: neither composer.json nor package.json.
TEST(Scan, AReadmeOnlyFolderIsNoProject) {
  testing::TempDir dir;
  dir.write("notes/README.md", "# Notes\n");
  // An unknown folder is not an error: the scan returns a record, and the two warnings, in this
  // order, tell what was missing.
  const ProjectScan result = scan(dir.path() / "notes");
  EXPECT_FALSE(result.has_composer);
  EXPECT_FALSE(result.is_laravel);
  EXPECT_EQ(result.dev_command, std::nullopt);
  EXPECT_EQ(result.warnings,
            (std::vector<std::string>{"Could not detect a supported stack (Laravel or JavaScript with package.json)",
                                      "Could not detect a Laravel project (missing artisan or composer.json)"}));
}

TEST(Scan, AnEnvThatIsNotUtf8IsNamed) {
  testing::TempDir dir;
  const auto app = laravel_folder(dir, "");
  // "DB_CONNECTION=mysql" as a Windows editor saves it in "Unicode": UTF-16 with a byte-order mark.
  std::string utf16 = "\xFF\xFE";
  // Puts a zero byte after each character, which is how UTF-16 in little-endian order stores ASCII
  // text. The braces build a string of exactly two characters, so the zero is kept.
  for (const char c : std::string("DB_CONNECTION=mysql\r\n")) utf16 += std::string{c, '\0'};
  dir.write("app/.env", utf16);
  const ProjectScan result = scan(app);
  EXPECT_EQ(result.database, DatabaseType::Postgresql) << "nothing of it reads as a setting";
  // Only the first warning is checked, because no DB_DATABASE could be read either and that may
  // add a warning of its own.
  EXPECT_EQ(result.warnings.front(),
            (app / ".env").string() + " is not UTF-8 text \u2014 settings in it may be read wrong; save it as UTF-8");

  // UTF-16 without a byte-order mark is valid UTF-8 byte by byte, but no text.
  dir.write("app/.env", utf16.substr(2));
  // Leaves out the two bytes of the mark. Only the zero bytes now give the file away, so a check
  // for valid UTF-8 alone would not notice it.
  EXPECT_TRUE(scan(app).warnings.front().starts_with((app / ".env").string() + " is not UTF-8 text"));
}

TEST(Scan, BrokenComposerFailsButBrokenPackageJsonWarns) {
  testing::TempDir dir;
  dir.write("package.json", "{\"scripts\": ");
  // An unreadable package.json still marks the folder as JavaScript; only what would have come
  // from its content, such as the Node version and the dev command, stays empty.
  ProjectScan result = scan(dir.path());
  EXPECT_EQ(result.stack, models::ProjectStack::Javascript);
  ASSERT_EQ(result.warnings.size(), 1u);
  EXPECT_TRUE(result.warnings[0].starts_with("JavaScript scan: ")) << result.warnings[0];
  EXPECT_TRUE(text::contains(result.warnings[0], "parse error")) << result.warnings[0];
  EXPECT_EQ(result.node_version, std::nullopt);
  EXPECT_EQ(result.dev_command, std::nullopt);

  // Complete JSON this time, with one byte that is not UTF-8, so the warning must be about the
  // encoding and not about parsing.
  dir.write("package.json", "{\"name\": \"caf\xe9\"}");
  result = scan(dir.path());
  const std::string package_json = (dir.path() / "package.json").string();
  EXPECT_EQ(result.warnings, std::vector<std::string>{"JavaScript scan: Could not read " + package_json +
                                                      ": stream did not contain valid UTF-8"});

  const std::string composer_json = (dir.path() / "composer.json").string();
  // A folder in place of composer.json exists but cannot be read, which ends the scan. The broken
  // package.json is still there and does not get its warning, since no record is returned.
  fs::create_directory(composer_json);
  EXPECT_EQ(error_of([&] { scan(dir.path()); }), "Could not read " + composer_json + ": Is a directory");
}

TEST(Scan, LaravelWarningsFollowTheDatabase) {
  testing::TempDir dir;
  const auto app = laravel_folder(dir, "DB_CONNECTION=sqlite\n");
  dir.write("app/package.json", R"({"scripts":{"build":"vite build"}})");
  // SQLite needs no DB_DATABASE, so its absence adds nothing and the frontend warning stands
  // alone.
  EXPECT_EQ(scan(app).warnings,
            std::vector<std::string>{"Frontend scan: No live dev script in package.json (found: build). build only "
                                     "runs production builds — add a \"dev\" script for live reload"});
  dir.write("app/.env", "DB_CONNECTION=pgsql\n");
  // Without package.json there is no frontend to warn about, which leaves only the warning that
  // PostgreSQL brings when no database name is set.
  fs::remove(app / "package.json");
  EXPECT_EQ(scan(app).warnings, std::vector<std::string>{"DB_DATABASE not set — will use project name as default"});
}

TEST(Scan, JavaScriptFolderReadsNoEnvFile) {
  testing::TempDir dir;
  dir.write("package.json", R"({"scripts":{"start":"vite"}})");
  // Both settings differ from what the record holds without them, so the PostgreSQL default and
  // the empty app_url below show that this file was not used.
  dir.write(".env", "DB_CONNECTION=mysql\nAPP_URL=http://x.test\n");
  const ProjectScan result = scan(dir.path());
  EXPECT_EQ(result.stack, models::ProjectStack::Javascript);
  EXPECT_EQ(result.database, DatabaseType::Postgresql);
  EXPECT_EQ(result.app_url, std::nullopt);
  EXPECT_EQ(result.php_version, "8.4");
  // A script called "start" is not taken as the live dev script although it runs vite. It is
  // listed for the user to choose, and dev_command stays empty.
  EXPECT_EQ(result.warnings, std::vector<std::string>{"JavaScript scan: No live dev script in package.json (found: start)"});
  // The user picks one of its scripts, run by the package manager its lock file names.
  EXPECT_EQ(result.dev_command, std::nullopt);
  EXPECT_EQ(result.scripts, std::vector<std::string>{"start"});
  // With no lock file in the folder npm is assumed; an empty yarn.lock is enough to change that,
  // so the name counts and not the content.
  EXPECT_EQ(result.package_manager, "npm");
  dir.write("yarn.lock", "");
  EXPECT_EQ(scan(dir.path()).package_manager, "yarn");
}

}  // namespace
}  // namespace harvoke
