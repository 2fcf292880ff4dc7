/*
 * Checks how a project's package.json is turned into a dev command, a dev tool, a Node version and
 * warnings, and how the scripts offered to the user are listed. Most tests write small files into
 * a temporary folder and compare what the scan returns or the message it throws. The script
 * classifiers are also tested directly, as is glob_exists, which looks for entries such as config
 * files by name. Many cases pin down which source wins when several disagree, so a change to one
 * rule can show up in several tables.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "error.h"
#include "project_config.h"
#include "stacks/javascript.h"
#include "support/temp_dir.h"
#include "text.h"

namespace harvoke {
namespace {

namespace fs = std::filesystem;
namespace js = stacks::javascript;

// Either the scan's result fields or its error message, for one table of cases.
struct Outcome {
  std::string dev_command;
  std::vector<std::string> warnings;
  std::optional<std::string> dev_tool;
  std::string node_version = "22";
  // Empty when the scan succeeded; the tables use this to tell the two kinds of row apart.
  std::string error;
};

// Turns a thrown Error into an Outcome, so one table can hold successes and failures. Any other
// exception type passes through and fails the test.
Outcome scan_folder(const fs::path& folder) {
  try {
    auto info = js::scan_package_json(folder.string());
    return {info.dev_command, info.warnings, info.dev_tool, info.node_version, ""};
  } catch (const Error& e) {
    return {"", {}, std::nullopt, "", e.message()};
  }
}

TEST(ScanPackageJson, ChoosesTheLiveDevScript) {
  const std::string no_dev = "No \"dev\" script — using ";
  struct Case {
    std::string package;
    Outcome expected;
  };
  // A script named exactly "dev" is taken without a warning; any other choice, even "Dev", brings
  // one. A blank command counts as no script, while a value that is not text is still named in the
  // "found" list. The tool can come from the command or from the dependencies: @quasar/cli wins
  // over a nuxt command, and nuxt over webpack-dev-server. The match on the command respects case,
  // so "Quasar dev" names no tool. When the "scripts" key appears twice, the later one counts.
  const std::vector<Case> cases{
      {R"({"scripts":{"dev":"vite"}})", {"npm run dev", {}, "vite"}},
      {R"({"scripts":{"dev":"  vite --host  ","start":"vite"}})", {"npm run dev", {}, "vite"}},
      {R"({"scripts":{"start":"vite"}})", {.error = "No live dev script in package.json (found: start)"}},
      {R"({"scripts":{"dev":"vite build"}})",
       {.error = "No live dev script in package.json (found: dev). dev only runs production builds — add a \"dev\" "
                 "script for live reload"}},
      {R"({"scripts":{"build":"vite build","start":"node server.js"}})",
       {.error = "No live dev script in package.json (found: build, start). build, start only run production "
                 "builds — add a \"dev\" script for live reload"}},
      {R"({"scripts":{"lint":"eslint .","test":"vitest","x":7}})",
       {.error = "No live dev script in package.json (found: lint, test, x)"}},
      {R"({"scripts":{}})", {.error = "No live dev script in package.json (found: )"}},
      {R"({"scripts":{"dev":"   ","serve":"vue-cli-service serve"}})",
       {"npm run serve", {no_dev + "\"serve\""}, std::nullopt}},
      {R"({"scripts":{"serve":"vue-cli-service serve"},"dependencies":{"@vue/cli-service":"5"}})",
       {"npm run serve", {no_dev + "\"serve\""}, "@vue/cli-service"}},
      {R"({"scripts":{"Dev":"nodemon app.js"}})", {"npm run Dev", {no_dev + "\"Dev\""}, std::nullopt}},
      {R"({"scripts":{"watch":"webpack --watch","preview":"astro dev"}})",
       {"npm run preview", {no_dev + "\"preview\""}, std::nullopt}},
      {R"({"scripts":{"start":"next dev"}})", {"npm run start", {no_dev + "\"start\""}, "next"}},
      // NestJS's scaffold: start:dev is its watch script.
      {R"({"scripts":{"build":"nest build","start":"nest start","start:dev":"nest start --watch","start:prod":"node dist/main"}})",
       {"npm run start:dev", {no_dev + "\"start:dev\""}, std::nullopt}},
      {R"({"scripts":{"dev":"Quasar dev"}})", {"npm run dev", {}, std::nullopt}},
      {R"({"scripts":{"dev":"nuxt dev"},"devDependencies":{"@quasar/cli":"2"}})", {"npm run dev", {}, "quasar"}},
      {R"({"scripts":{"dev":"x"},"devDependencies":{"webpack-dev-server":"1","nuxt":"3"}})",
       {"npm run dev", {}, "nuxt"}},
      {R"({"scripts":"vite"})", {.error = "No scripts in package.json"}},
      {R"([1,2])", {.error = "No scripts in package.json"}},
      {R"({"scripts":{"dev":"vite"},"scripts":{"serve":"vite"}})", {"npm run serve", {no_dev + "\"serve\""}, "vite"}},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    dir.write("package.json", c.package);
    const Outcome outcome = scan_folder(dir.path());
    EXPECT_EQ(outcome.error, c.expected.error) << c.package;
    // A failed scan has no result fields to compare.
    if (!c.expected.error.empty()) continue;
    EXPECT_EQ(outcome.dev_command, c.expected.dev_command) << c.package;
    EXPECT_EQ(outcome.warnings, c.expected.warnings) << c.package;
    EXPECT_EQ(outcome.dev_tool, c.expected.dev_tool) << c.package;
  }
}

TEST(ScanPackageJson, NodeImageFollowsEngines) {
  struct Case {
    std::string engines;
    std::string image;
    std::string warning;
  };
  // The image that is used comes before the version asked for, in the arguments as in the message.
  const auto warning = [](const std::string& node, int image, int requested) {
    return "engines.node is \"" + node + "\" — using Node " + std::to_string(image) + " in Docker (Node " +
           std::to_string(requested) + " image not available)";
  };
  const std::vector<Case> cases{
      {R"({"node":">=18"})", "20", warning(">=18", 20, 18)},
      {R"({"node":"^22.1.0"})", "22", ""},
      {R"({"node":"21"})", "22", warning("21", 22, 21)},
      {R"({"node":"26.x"})", "24", warning("26.x", 24, 26)},
      {R"({"node":"20"})", "20", ""},
      {R"({"node":"lts/*"})", "22", ""},
      {R"({"node":"99999"})", "22", ""},
      {R"({"node":18})", "22", ""},
      {R"("18")", "22", ""},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    // The engines text is inserted as raw JSON, so a row can also supply something other than an
    // object.
    dir.write("package.json", R"({"scripts":{"dev":"vite"},"engines":)" + c.engines + "}");
    const Outcome outcome = scan_folder(dir.path());
    EXPECT_EQ(outcome.node_version, c.image) << c.engines;
    EXPECT_EQ(outcome.warnings, c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning})
        << c.engines;
  }
}

// The files pile up in one folder, so each step shows that the newly added one outranks those
// already there. Their order matters: pnpm's lock file wins while yarn.lock still exists, and
// quasar's config wins over vite's, which in turn beats the nuxt command. The added files are
// empty, so their presence alone decides.
TEST(ScanPackageJson, PackageManagerAndConfigFiles) {
  testing::TempDir dir;
  dir.write("package.json", R"({"scripts":{"dev":"nuxt dev"}})");
  EXPECT_EQ(js::scan_package_json(dir.path().string()).package_manager, "npm");
  dir.write("yarn.lock", "");
  EXPECT_EQ(js::scan_package_json(dir.path().string()).dev_command, "yarn run dev");
  dir.write("pnpm-lock.yaml", "");
  EXPECT_EQ(js::scan_package_json(dir.path().string()).dev_command, "pnpm run dev");

  EXPECT_EQ(js::scan_package_json(dir.path().string()).dev_tool, "nuxt");
  dir.write("vite.config.mts", "");
  EXPECT_EQ(js::scan_package_json(dir.path().string()).dev_tool, "vite");
  dir.write("quasar.config.js", "");
  EXPECT_EQ(js::scan_package_json(dir.path().string()).dev_tool, "quasar");
}

TEST(ScanPackageJson, UnreadableFilesGiveTheReadMessage) {
  testing::TempDir dir;
  const std::string file = (dir.path() / "package.json").string();
  EXPECT_EQ(scan_folder(dir.path()).error, "Could not read " + file + ": No such file or directory");
  // The byte c3 opens a two-byte UTF-8 character, but a quote follows it, so the text is invalid
  // before any JSON is parsed.
  dir.write("package.json", "{\"scripts\":{\"dev\":\"vite \xc3\"}}");
  EXPECT_EQ(scan_folder(dir.path()).error, "Could not read " + file + ": stream did not contain valid UTF-8");
  // The outer closing brace is left out.
  dir.write("package.json", "{\"scripts\":{\"dev\":\"vite\"}");
  const std::string broken = scan_folder(dir.path()).error;
  // Only the start and one fragment are compared, because the rest is the JSON parser's own
  // wording.
  EXPECT_TRUE(broken.starts_with("Could not parse " + file + ": ") && text::contains(broken, "parse error")) << broken;
}

TEST(ScriptClassifiers, Table) {
  struct Case {
    std::string name;
    std::string command;
    bool production;
    bool live;
  };
  // Both answers can be false: such a script is neither offered for development nor blamed as a
  // production build. Names like "serve" and "Develop" are live whatever the command, while under
  // other names the command has to show it. There "npx vite" counts but a bare "vite" does not,
  // which is also why "start" with plain "vite" was refused by the scan above. Case is ignored,
  // and a live tool outweighs the rule for node: "NODE server.js | VITE" is live although "node
  // server.js" under "start" is production.
  const std::vector<Case> cases{
      {"dev", "vite", false, true},
      {"dev", "vite build", true, false},
      {"build:prod", "webpack", true, false},
      {"PROD", "x", true, false},
      {"start", "next start", true, false},
      {"start", "node server.js", true, false},
      {"start", "node --watch dev.js", false, false},
      {"start", "NODE server.js | VITE", false, true},
      {"start", "react-scripts start", false, true},
      {"watch", "webpack --mode production", true, false},
      {"test", "vite", false, false},
      {"serve", "anything", false, true},
      {"Develop", "", false, true},
      {"web", "npx vite", false, true},
      {"web", "vite", false, false},
      {"ng", "ng serve --port 4200", false, true},
      // React Router's framework mode and NestJS's watch mode.
      {"web", "react-router dev", false, true},
      {"start", "react-router-serve ./build/server/index.js", false, false},
      {"start:dev", "nest start --watch", false, true},
      {"start", "nest start", false, false},
      {"start:debug", "nest start --debug --watch", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(js::is_production_build_script(c.name, c.command), c.production) << c.name << ": " << c.command;
    EXPECT_EQ(js::is_live_dev_script(c.name, c.command), c.live) << c.name << ": " << c.command;
  }
}

TEST(GlobExists, PrefixOfEntryNames) {
  testing::TempDir dir;
  EXPECT_FALSE(js::glob_exists(dir.path().string(), "vite.config.*"));
  dir.write("Vite.config.ts", "");
  // Names are compared with their case, even on a file system that ignores it.
  EXPECT_FALSE(js::glob_exists(dir.path().string(), "vite.config.*"));
  // A folder matches as well as a file does; only the name counts.
  fs::create_directory(dir.path() / "vite.config.old");
  EXPECT_TRUE(js::glob_exists(dir.path().string(), "vite.config.*"));
  // The trailing stars may stand for nothing, so the full name matches itself.
  EXPECT_TRUE(js::glob_exists(dir.path().string(), "Vite.config.ts**"));
  // A missing folder, or a file in place of one, gives false and does not throw.
  EXPECT_FALSE(js::glob_exists((dir.path() / "missing").string(), "*"));
  EXPECT_FALSE(js::glob_exists((dir.path() / "Vite.config.ts").string(), "*"));
}

// Listing reads names only: entries that cannot be opened or followed are passed over.
TEST(GlobExists, EntriesThatCannotBeReadAreSkipped) {
  testing::TempDir dir;
  for (int i = 0; i < 8; ++i) {
    const auto locked = dir.path() / ("locked-" + std::to_string(i));
    fs::create_directory(locked);
    // Without permissions the folder cannot be opened by an ordinary user, although its name can
    // still be listed.
    fs::permissions(locked, fs::perms::none);
    fs::create_symlink(dir.path() / "missing" / std::to_string(i), dir.path() / ("dangling-" + std::to_string(i)));
  }
  // The byte ff never occurs in valid UTF-8, so this name cannot be treated as proper text.
  dir.write(std::string("bad-\xff-name"), "");
  dir.write("quasar.config.js", "");
  EXPECT_TRUE(js::glob_exists(dir.path().string(), "quasar.config.*"));
  // With no match to stop at, the search has to get past every one of the awkward entries before
  // it can answer false.
  EXPECT_FALSE(js::glob_exists(dir.path().string(), "vite.config.*"));
  // Gives the permissions back, since removing a folder tree means opening the folders in it.
  for (int i = 0; i < 8; ++i) fs::permissions(dir.path() / ("locked-" + std::to_string(i)), fs::perms::owner_all);
}

TEST(ListDevScripts, StoredCommandPlusDevLikeScripts) {
  testing::TempDir dir;
  models::Project project;
  project.path = dir.path().string();
  project.dev_command = "npm run dev";
  // With no package.json the stored command is the whole list, and the missing file is no error.
  EXPECT_EQ(project_config::list_dev_scripts(project), std::vector<std::string>{"npm run dev"});

  dir.write("package.json", R"({"scripts":{"build:prod":"x","dev":"vite","Watch":1,"lint":"eslint"}})");
  // The stored command and the scripts form one sorted list without repeats, so "npm run dev"
  // appears once. Capitals sort before small letters, which puts Watch first. Its value is a
  // number, yet the name alone gets it listed.
  EXPECT_EQ(project_config::list_dev_scripts(project),
            (std::vector<std::string>{"npm run Watch", "npm run build:prod", "npm run dev"}));

  project.dev_command = "";
  project.package_manager = "pnpm";
  dir.write("package.json", R"({"scripts":{"PREVIEW":"x","Start":"y"}})");
  // An empty stored command stays in the list as an empty entry and sorts first. The prefix comes
  // from the project's package_manager field, as the folder holds no lock file.
  EXPECT_EQ(project_config::list_dev_scripts(project),
            (std::vector<std::string>{"", "pnpm run PREVIEW", "pnpm run Start"}));

  const std::string path = (dir.path() / "package.json").string();
  // Returns a fixed text when nothing is thrown, so a missing failure shows up as a mismatch in
  // the comparisons below.
  const auto error = [&] {
    try {
      project_config::list_dev_scripts(project);
    } catch (const Error& e) {
      return e.message();
    }
    return std::string("(no error)");
  };
  dir.write("package.json", "{");
  EXPECT_EQ(error(), "Failed to parse " + path);
  // Invalid UTF-8 counts as a failure to read, not to parse. Unlike the scan's messages, these two
  // end at the path and give no cause.
  dir.write("package.json", "\xff");
  EXPECT_EQ(error(), "Failed to read " + path);
}

}  // namespace
}  // namespace harvoke
