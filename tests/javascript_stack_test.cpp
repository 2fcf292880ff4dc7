#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>

#include "environment_log.h"
#include "error.h"
#include "stacks/javascript.h"
#include "support/brew_locations.h"
#include "support/error_of.h"
#include "support/fake_sleeper.h"
#include "support/fake_tools.h"
#include "support/hosts_file.h"
#include "support/temp_dir.h"

namespace harvoke {
namespace {

using testing::error_of;

namespace js = stacks::javascript;
using testing::Args;

const Args kRunDetails = {"inspect", "-f",
                          "{{.State.Restarting}} {{.RestartCount}} {{.State.ExitCode}} "
                          "{{range .NetworkSettings.Networks}}{{.IPAddress}} {{end}}"};

TEST(JavascriptStack, NodeImageForTheStoredVersion) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"18", "node:20-bookworm"}, {"20", "node:20-bookworm"}, {"0", "node:20-bookworm"},
      {"21", "node:22-bookworm"}, {"22", "node:22-bookworm"}, {"+22", "node:22-bookworm"},
      {"23", "node:24-bookworm"}, {"25", "node:24-bookworm"}, {"65535", "node:24-bookworm"},
      {"20.11", "node:22-bookworm"}, {"lts", "node:22-bookworm"}, {"", "node:22-bookworm"},
      {"65536", "node:22-bookworm"}, {"-20", "node:22-bookworm"}, {" 20", "node:22-bookworm"},
      {"+", "node:22-bookworm"},
  };
  for (const auto& [version, image] : cases) EXPECT_EQ(js::node_image(version), image) << version;
}

TEST(JavascriptStack, InstallCommandForThePackageManager) {
  EXPECT_EQ(js::install_command("pnpm"), "pnpm install");
  EXPECT_EQ(js::install_command("yarn"), "yarn install");
  EXPECT_EQ(js::install_command("npm"), "npm install");
  EXPECT_EQ(js::install_command("bun"), "npm install");
}

TEST(JavascriptStack, PnpmAndYarnComeThroughCorepack) {
  EXPECT_TRUE(js::uses_corepack("pnpm"));
  EXPECT_TRUE(js::uses_corepack("yarn"));
  EXPECT_FALSE(js::uses_corepack("npm"));
  EXPECT_FALSE(js::uses_corepack("bun"));
}

// The dev command, the package.json script it runs (empty: none found), the command run, and
// the project's webpack-dev-server major version (none: unknown).
struct AdaptCase {
  std::string command;
  std::string script;
  std::string adapted;
  std::optional<uint16_t> webpack_dev_server_major = std::nullopt;
};

// What webpack-dev-server 4 and later are told so that their page client takes the page's own
// host and port and the server's own socket path.
const std::string kPageSocketFlags =
    "--client-web-socket-url-hostname 0.0.0.0 --client-web-socket-url-port 0 --client-web-socket-url-protocol auto:";

TEST(JavascriptStack, DevServerListensOnAllInterfacesAndTheDevPortForEachToolAndPackageManager) {
  const std::vector<AdaptCase> cases = {
      // Vite and the tools built on it take --host/--port; npm forwards them after "--".
      {"npm run dev", "vite", "npm run dev -- --host 0.0.0.0 --port 5173"},
      {"yarn run dev", "vite", "yarn run dev --host 0.0.0.0 --port 5173"},
      {"pnpm run dev", "vite", "pnpm run dev --host 0.0.0.0 --port 5173"},
      {"yarn dev", "vite", "yarn dev --host 0.0.0.0 --port 5173"},
      {"npm run dev", "vite dev", "npm run dev -- --host 0.0.0.0 --port 5173"},    // SvelteKit
      {"pnpm run dev", "astro dev", "pnpm run dev --host 0.0.0.0 --port 5173"},    // Astro
      {"npm run dev", "nuxt dev", "npm run dev -- --host 0.0.0.0 --port 5173"},    // Nuxt
      {"npm run dev", "react-router dev", "npm run dev -- --host 0.0.0.0 --port 5173"},  // React Router
      {"pnpm run dev", "react-router dev", "pnpm run dev --host 0.0.0.0 --port 5173"},
      {"npm run dev -- --open", "vite", "npm run dev -- --open --host 0.0.0.0 --port 5173"},
      {"  npm run dev \n", "vite", "npm run dev -- --host 0.0.0.0 --port 5173"},
      {"vite", "", "vite --host 0.0.0.0 --port 5173"},
      // Next.js takes -H/-p.
      {"npm run dev", "next dev --turbopack", "npm run dev -- -H 0.0.0.0 -p 5173"},
      {"yarn run dev", "next dev", "yarn run dev -H 0.0.0.0 -p 5173"},
      {"pnpm run dev", "next dev", "pnpm run dev -H 0.0.0.0 -p 5173"},
      {"next dev", "", "next dev -H 0.0.0.0 -p 5173"},
      // webpack-dev-server; from version 4 on its page client takes the page's own host and port
      // for its socket, and the server's own path. Version 3 knows no such flags.
      {"npm start", "webpack serve --mode development",
       "npm start -- --host 0.0.0.0 --port 5173 " + kPageSocketFlags},
      {"npm start", "webpack serve --mode development",
       "npm start -- --host 0.0.0.0 --port 5173 " + kPageSocketFlags, 4},
      {"npm run dev", "webpack serve --mode development", "npm run dev -- --host 0.0.0.0 --port 5173", 3},
      {"yarn run dev", "webpack-dev-server", "yarn run dev --host 0.0.0.0 --port 5173 " + kPageSocketFlags, 5},
      {"yarn run dev", "webpack-dev-server", "yarn run dev --host 0.0.0.0 --port 5173", 2},
      {"webpack serve --host 0.0.0.0", "", "webpack serve --host 0.0.0.0 --port 5173 " + kPageSocketFlags},
      {"npm run dev", "webpack serve --client-web-socket-url ws://x:1/ws",
       "npm run dev -- --host 0.0.0.0 --port 5173"},
      {"npm run dev", "webpack serve --client-web-socket-url-port 443",
       "npm run dev -- --host 0.0.0.0 --port 5173"},
      // Rsbuild and Rspack take Vite's flags; Rsbuild's page client takes the page's port itself.
      {"npm run dev", "rsbuild dev", "npm run dev -- --host 0.0.0.0 --port 5173"},
      {"pnpm run dev", "rsbuild dev --open", "pnpm run dev --host 0.0.0.0 --port 5173"},
      {"npm run dev", "rspack serve", "npm run dev -- --host 0.0.0.0 --port 5173"},
      {"yarn run dev", "rspack dev", "yarn run dev --host 0.0.0.0 --port 5173"},
      // Servers that read HOST and PORT get no flags; nor does a script that cannot be read.
      {"npm run dev", "nodemon server.js", "npm run dev"},
      {"npm run start:dev", "nest start --watch", "npm run start:dev"},
      {"yarn run start", "react-scripts start", "yarn run start"},
      {"npm run dev", "", "npm run dev"},
      {"node server.js", "", "node server.js"},
      {"", "", ""},
      // Quasar's own flags, and an explicit host, are kept.
      {"quasar dev -H 0.0.0.0 --port 9000", "", "quasar dev -H 0.0.0.0 --port 9000"},
      {"quasar dev --hostname x", "", "quasar dev --hostname x -p 5173"},
      {"quasar dev", "", "quasar dev -H 0.0.0.0 -p 5173"},
      {"npm run dev", "quasar dev", "npm run dev -- -H 0.0.0.0 -p 5173"},
      {"yarn run dev", "quasar dev", "yarn run dev -H 0.0.0.0 -p 5173"},
      {"vite --host 0.0.0.0 --port 3000", "", "vite --host 0.0.0.0 --port 3000"},
      {"npm run dev --host", "", "npm run dev --host -- --port 5173"},
      {"pnpm run dev --host", "", "pnpm run dev --host --port 5173"},
      {"npm run dev", "vite --host", "npm run dev -- --port 5173"},
  };
  for (const auto& [command, script, adapted, webpack_dev_server_major] : cases) {
    EXPECT_EQ(js::adapt_dev_command(command, script, webpack_dev_server_major), adapted)
        << command << " | " << script << " | " << webpack_dev_server_major.value_or(0);
  }
}

// The installed package's version wins over the range package.json asks for: the user may not
// have installed again since changing it.
TEST(JavascriptStack, WebpackDevServerVersionOfAFolder) {
  struct VersionCase {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;
    std::optional<uint16_t> major;
  };
  const std::string installed = "node_modules/webpack-dev-server/package.json";
  const std::vector<VersionCase> cases = {
      {"installed 3.11", {{installed, R"({"name": "webpack-dev-server", "version": "3.11.3"})"},
                          {"package.json", R"({"devDependencies": {"webpack-dev-server": "^4.15.0"}})"}}, 3},
      {"installed 5.2", {{installed, R"({"version": "5.2.2"})"}}, 5},
      {"range only", {{"package.json", R"({"devDependencies": {"webpack-dev-server": "~3.11.0"}})"}}, 3},
      {"range in dependencies", {{"package.json", R"({"dependencies": {"webpack-dev-server": ">=4.0.0 <6"}})"}}, 4},
      {"installed record unreadable",
       {{installed, "{"}, {"package.json", R"({"devDependencies": {"webpack-dev-server": "3.x"}})"}}, 3},
      {"range without a number", {{"package.json", R"({"devDependencies": {"webpack-dev-server": "latest"}})"}},
       std::nullopt},
      {"not a dependency", {{"package.json", R"({"devDependencies": {"webpack": "^5.0.0"}})"}}, std::nullopt},
      {"nothing", {}, std::nullopt},
  };
  for (const auto& [name, files, major] : cases) {
    testing::TempDir folder;
    for (const auto& [path, content] : files) folder.write(path, content);
    EXPECT_EQ(js::webpack_dev_server_major(folder.path().string()), major) << name;
  }
}

TEST(JavascriptStack, ScriptRunByTheDevCommand) {
  testing::TempDir folder;
  folder.write("package.json",
               R"({"scripts": {"dev": "vite", "start": "node server.js", "serve": 3, "vite": "vite --open"}})");
  const std::string path = folder.path().string();
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"npm run dev", "vite"},        {"pnpm run dev", "vite"},      {"yarn dev", "vite"},
      {"yarn run vite", "vite --open"}, {"npm start", "node server.js"}, {"npm run-script dev", "vite"},
      {"npm run serve", std::nullopt}, {"npm run missing", std::nullopt}, {"vite", std::nullopt},
      {"npm install", std::nullopt},  {"yarn --cwd x dev", std::nullopt},
  };
  for (const auto& [command, script] : cases) EXPECT_EQ(js::script_run_by(path, command), script) << command;
  EXPECT_EQ(js::script_run_by(path + "/missing", "npm run dev"), std::nullopt);
  folder.write("package.json", "{not json");
  EXPECT_EQ(js::script_run_by(path, "npm run dev"), std::nullopt);
}

TEST(JavascriptStack, ScriptTheDevCommandRunsButPackageJsonLacks) {
  testing::TempDir folder;
  folder.write("package.json", R"({"scripts": {"start:dev": "nest start --watch", "start": "nest start", "serve": 3}})");
  const std::string path = folder.path().string();
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"npm run start:dev", std::nullopt}, {"  pnpm run start:dev ", std::nullopt}, {"npm start", std::nullopt},
      {"npm run dev", "dev"},              {"yarn run dev", "dev"},                 {"npm run-script dev", "dev"},
      {"npm test", "test"},                {"npm run serve", "serve"},              // not a command
      // Commands that name no script outright.
      {"node server.js", std::nullopt},    {"yarn dev", std::nullopt},              {"pnpm exec vite", std::nullopt},
      {"npm run", std::nullopt},           {"", std::nullopt},
  };
  for (const auto& [command, missing] : cases) EXPECT_EQ(js::missing_script(path, command), missing) << command;
  EXPECT_EQ(js::missing_script(path + "/missing", "npm run start:dev"), "start:dev");
}

TEST(JavascriptStack, ScriptNamesAndPackageManagerOfAFolder) {
  testing::TempDir folder;
  const std::string path = folder.path().string();
  EXPECT_EQ(js::script_names(path), std::nullopt);
  EXPECT_EQ(js::package_manager_of(path), "npm");
  folder.write("package.json", R"({"scripts": {"start:dev": "nest start --watch", "build": "nest build", "x": 3, "y": " "}})");
  folder.write("pnpm-lock.yaml", "");
  // The build script is offered after the one that may start a server.
  EXPECT_EQ(js::script_names(path), (std::vector<std::string>{"start:dev", "build"}));
  EXPECT_EQ(js::package_manager_of(path), "pnpm");
  folder.write("package.json", R"({"name": "x"})");
  EXPECT_EQ(js::script_names(path), std::nullopt);
}

class JavascriptContainerTest : public ::testing::Test {
 protected:
  JavascriptContainerTest() {
    project_.name = "Shop";
    folder_.write("package.json", R"({"scripts": {"dev": "vite"}})");
    project_.path = folder_.path().string();
    project_.stack = models::ProjectStack::Javascript;
    project_.package_manager = "pnpm";
    project_.dev_command = "pnpm run dev";
    project_.node_version = "18";
    project_.domain = "shop.test";
    project_.use_hosts = false;
  }
  // On Linux the container writes as the folder's owner; on macOS Docker's file sharing does.
  Args owner_args() const {
#ifdef __APPLE__
    return {};
#else
    struct stat info {};
    EXPECT_EQ(::stat(folder_.path().c_str(), &info), 0);
    return {"--user", std::to_string(info.st_uid) + ":" + std::to_string(info.st_gid)};
#endif
  }
  // The "-p" value of a new container's run: a host port that is free now, fixed in its
  // arguments, so an engine restart binds that port again instead of choosing one.
  static std::string published_in(const Args& run) {
    const auto publish = std::find(run.begin(), run.end(), "-p");
    const std::string published = publish == run.end() ? "(none)" : publish[1];
    EXPECT_TRUE(std::regex_match(published, std::regex(R"(127\.0\.0\.1:[1-9][0-9]*:5173)"))) << published;
    return published;
  }
  Args run_args(const std::string& published) const {
    Args args{"run", "-d", "--init", "--restart", "unless-stopped", "--name", "harvoke-shop-app", "--network",
              "harvoke-shop-net", "--label", "harvoke=true", "-v", project_.path + ":/app", "-w", "/app",
              "-e", "CHOKIDAR_USEPOLLING=true", "-e", "WATCHPACK_POLLING=true", "-e", "HOST=0.0.0.0",
              "-e", "PORT=5173", "-e", "COREPACK_ENABLE_DOWNLOAD_PROMPT=0",
              // pnpm's shims stay on the PATH of console commands run in the container.
              "-e", "PATH=/tmp/corepack/bin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
              // pnpm's store stays in the home, not in the project folder, under the name each
              // pnpm version reads.
              "-e", "npm_config_store_dir=/tmp/.local/share/pnpm/store",
              "-e", "pnpm_config_store_dir=/tmp/.local/share/pnpm/store",
              // Unapproved build scripts of dependencies do not stop the install.
              "-e", "pnpm_config_strict_dep_builds=false"};
    const Args owner = owner_args();
    args.insert(args.end(), owner.begin(), owner.end());
    // The home, with corepack's package managers and the caches, is kept from one start to the next.
    args.insert(args.end(), {"-v", "harvoke-shop-home:/tmp", "-e", "HOME=/tmp"});
    args.insert(args.end(),
                {"-p", published, "node:20-bookworm", "sh", "-lc",
                 "set -e\nmkdir -p /tmp/corepack/bin\ncorepack enable --install-directory /tmp/corepack/bin\n"
                 "export PATH=\"/tmp/corepack/bin:$PATH\"\npnpm install\npnpm run dev --host 0.0.0.0 --port 5173"});
    return args;
  }

  testing::TempHome home_;
  testing::TempDir folder_;
  testing::FakeTools fakes_{{"docker"}};
  testing::ScopedBrewLocations no_brew_;
  testing::FakeSleeper sleeper_;
  models::Project project_;
};

TEST_F(JavascriptContainerTest, NewContainerIsPublishedOnAFreeHostPort) {
  fakes_.on("docker", {"inspect"}, {.exit_code = 1});
  fakes_.on("docker", {"port", "harvoke-shop-app", "5173"}, {.out = "127.0.0.1:51234\n"});

  EXPECT_EQ(js::start_app(project_), "harvoke-shop-app:51234");
  const auto calls = fakes_.args("docker");
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0], (Args{"inspect", "-f", "{{.State.Running}}", "harvoke-shop-app"}));
  EXPECT_EQ(calls[1], (Args{"inspect", "harvoke-shop-app"}));
  EXPECT_EQ(calls[2], run_args(published_in(calls[2])));
  EXPECT_EQ(calls[3], (Args{"port", "harvoke-shop-app", "5173"}));

  const auto log = environment_log::EnvironmentLog::tail(10);
  EXPECT_EQ(log, (std::vector<std::string>{
                     "Starting JavaScript app container harvoke-shop-app (node:20-bookworm)",
                     "set -e && mkdir -p /tmp/corepack/bin && corepack enable --install-directory /tmp/corepack/bin && "
                     "export PATH=\"/tmp/corepack/bin:$PATH\" && pnpm install && pnpm run dev --host 0.0.0.0 --port 5173"}));
}

TEST_F(JavascriptContainerTest, RunningContainerIsRecreatedOnItsHostPort) {
  fakes_.on("docker", {"inspect", "-f", "{{.State.Running}}"}, {.out = "true\n"});
  fakes_.on("docker", {"port", "harvoke-shop-app", "5173"}, {.out = "127.0.0.1:51234\n"});

  EXPECT_EQ(js::start_app(project_), "harvoke-shop-app:51234");
  const auto calls = fakes_.args("docker");
  ASSERT_EQ(calls.size(), 7u);
  EXPECT_EQ(calls[1], (Args{"port", "harvoke-shop-app", "5173"}));
  EXPECT_EQ(calls[2], (Args{"inspect", "harvoke-shop-app"}));
  EXPECT_EQ(calls[3], (Args{"stop", "harvoke-shop-app"}));
  EXPECT_EQ(calls[4], (Args{"rm", "-f", "harvoke-shop-app"}));
  EXPECT_EQ(calls[5], run_args("127.0.0.1:51234:5173"));
}

TEST_F(JavascriptContainerTest, TheContainerWritesTheFolderAsItsOwner) {
  // Another user's folder: the container writes as that user, not as the one starting it.
  if (::chown(folder_.path().c_str(), 1000, 1000) != 0) GTEST_SKIP() << "giving the folder away needs root";
  fakes_.on("docker", {"inspect"}, {.exit_code = 1});
  fakes_.on("docker", {"port", "harvoke-shop-app", "5173"}, {.out = "127.0.0.1:51234\n"});

  js::start_app(project_);
  const Args run = fakes_.args("docker").at(2);
  EXPECT_EQ(run, run_args(published_in(run)));
#ifndef __APPLE__
  const Args user{"--user", "1000:1000"};
  EXPECT_NE(std::search(run.begin(), run.end(), user.begin(), user.end()), run.end());
#endif
}

// Port 80 is the router's, which reaches the app only by its domain.
TEST_F(JavascriptContainerTest, ProjectUnderItsDomainAnswersItsPublishedPort) {
  project_.use_hosts = true;
  fakes_.on("docker", {"inspect"}, {.exit_code = 1});
  fakes_.on("docker", {"port", "harvoke-shop-app", "5173"}, {.out = "127.0.0.1:51234\n"});
  EXPECT_EQ(js::start_app(project_), "harvoke-shop-app:51234");
}

// Vue CLI and Create React App have no flag for their page client's socket address, but read
// variables: Vue CLI is told it runs in a container, where it takes the page's own host and
// port; Create React App is given port 0, the page's own. Nothing else is told so.
TEST_F(JavascriptContainerTest, PageClientsWithoutFlagsAreToldThroughTheirVariables) {
  folder_.write("package.json",
                R"({"scripts": {"serve": "vue-cli-service serve", "dev": "vite", "start": "react-scripts start"}})");
  fakes_.on("docker", {"inspect"}, {.exit_code = 1});
  fakes_.on("docker", {"port", "harvoke-shop-app", "5173"}, {.out = "127.0.0.1:51234\n"});
  const Args vue{"-e", "CODESANDBOX_SSE=true"};
  const Args create_react_app{"-e", "WDS_SOCKET_PORT=0"};
  struct ToldCase {
    std::string dev_command;
    bool vue;
    bool create_react_app;
  };
  const std::vector<ToldCase> cases = {{"pnpm run serve", true, false},
                                       {"vue-cli-service serve", true, false},
                                       {"pnpm run start", false, true},
                                       {"react-scripts start", false, true},
                                       {"pnpm run dev", false, false}};
  const auto has = [](const Args& run, const Args& entry) {
    return std::search(run.begin(), run.end(), entry.begin(), entry.end()) != run.end();
  };
  for (const auto& [dev_command, told_vue, told_create_react_app] : cases) {
    fakes_.clear_calls();
    project_.dev_command = dev_command;
    js::start_app(project_);
    const Args run = fakes_.args("docker").at(2);
    EXPECT_EQ(has(run, vue), told_vue) << dev_command;
    EXPECT_EQ(has(run, create_react_app), told_create_react_app) << dev_command;
  }
}

// The page-client flags follow the project's webpack-dev-server: none for version 3, which stops
// at them; the installed version wins over package.json's range.
TEST_F(JavascriptContainerTest, WebpackDevServerGetsPageClientFlagsFromVersion4On) {
  folder_.write("package.json", R"({"scripts": {"dev": "webpack serve --mode development"},
                                    "devDependencies": {"webpack-dev-server": "^3.11.0"}})");
  fakes_.on("docker", {"inspect"}, {.exit_code = 1});
  fakes_.on("docker", {"port", "harvoke-shop-app", "5173"}, {.out = "127.0.0.1:51234\n"});
  project_.package_manager = "npm";
  project_.dev_command = "npm run dev";
  const auto script_run = [&] {
    fakes_.clear_calls();
    js::start_app(project_);
    return fakes_.args("docker").at(2).back();
  };
  EXPECT_EQ(script_run(), "set -e\nnpm install\nnpm run dev -- --host 0.0.0.0 --port 5173");
  folder_.write("node_modules/webpack-dev-server/package.json", R"({"version": "4.15.2"})");
  EXPECT_EQ(script_run(), "set -e\nnpm install\nnpm run dev -- --host 0.0.0.0 --port 5173 " + kPageSocketFlags);
}

TEST_F(JavascriptContainerTest, StartFailures) {
  fakes_.on("docker", {"inspect"}, {.exit_code = 1});
  fakes_.on("docker", {"run"}, {.err = "  Unable to find image 'node:20-bookworm'\n", .exit_code = 125}, 1);
  EXPECT_EQ(error_of([&] { js::start_app(project_); }),
            "Failed to start JavaScript app: Unable to find image 'node:20-bookworm'");

  // Started, but docker does not report the published port.
  EXPECT_EQ(error_of([&] { js::start_app(project_); }),
            "Port 5173 is not published on harvoke-shop-app. Restart the environment.");

  testing::FakeTools no_docker;
  try {
    js::start_app(project_);
    FAIL();
  } catch (const Error& error) {
    EXPECT_EQ(error.message(), "Failed to start JavaScript app container");
    EXPECT_TRUE(error.chain().at(1).starts_with("Failed to run docker run -d")) << error.chain().at(1);
  }
}

TEST_F(JavascriptContainerTest, SetupWaitsForTheDevServer) {
  fakes_.on("docker", {"inspect", "-f", "{{.State.Running}}"}, {.out = "true\n"});
  fakes_.on("docker", kRunDetails, {.out = "false 0 0 172.18.0.5 \n"});
  fakes_.on("docker", {"exec"}, {.exit_code = 1}, 2);

  // The hosts file is only touched when the caller allows it and the project uses it.
  project_.use_hosts = true;
  const auto outcome = js::setup(project_, false);
  EXPECT_EQ(outcome.failure, std::nullopt);
  ASSERT_EQ(outcome.steps.size(), 1u);
  EXPECT_EQ(outcome.steps[0].name, "Wait for dev server");
  EXPECT_EQ(outcome.steps[0].status, "done");
  EXPECT_EQ(outcome.steps[0].message, std::nullopt);
  EXPECT_EQ(sleeper_.pauses().size(), 2u);
  // The probe reaches the server at the container's address, where the published port goes.
  EXPECT_EQ(fakes_.args("docker")[3],
            (Args{"exec", "harvoke-shop-app", "sh", "-c",
                  "if nc -z 172.18.0.5 5173 2>/dev/null || timeout 1 bash -c '</dev/tcp/172.18.0.5/5173' 2>/dev/null; "
                  "then exit 0; fi; if nc -z 127.0.0.1 5173 2>/dev/null || timeout 1 bash -c "
                  "'</dev/tcp/127.0.0.1/5173' 2>/dev/null || nc -z ::1 5173 2>/dev/null || timeout 1 bash -c "
                  "'</dev/tcp/::1/5173' 2>/dev/null; then exit 3; fi; exit 1"}));
  EXPECT_TRUE(fakes_.args("pkexec").empty());
}

// pnpm's record of the node_modules it laid out, as pnpm 12 writes it (JSON, which YAML reads).
const std::string kModulesRecord = R"({
  "hoistPattern": [
    "*"
  ],
  "ignoredBuilds": [
    "esbuild@0.25.12",
    "pnpm@12.29.0"
  ],
  "layoutVersion": 5,
  "packageManager": "pnpm@12.29.0",
  "publicHoistPattern": []
})";

// The dev server runs without the build scripts pnpm skipped; the start log says which, and how
// the user allows them. Only pnpm's own record of a pnpm project names any.
TEST_F(JavascriptContainerTest, SetupNamesTheBuildScriptsPnpmSkipped) {
  fakes_.on("docker", {"inspect", "-f", "{{.State.Running}}"}, {.out = "true\n"});
  fakes_.on("docker", kRunDetails, {.out = "false 0 0 172.18.0.5 \n"});
  const std::string note =
      "pnpm skipped the build scripts of esbuild@0.25.12, pnpm@12.29.0. Run \"pnpm approve-builds\" in the project "
      "folder to allow the ones it needs, then start it again.";
  const auto notes = [&] {
    environment_log::EnvironmentLog::clear("Shop");
    EXPECT_EQ(js::setup(project_, false).failure, std::nullopt);
    const auto log = environment_log::EnvironmentLog::tail(20);
    return std::count(log.begin(), log.end(), note);
  };
  EXPECT_EQ(notes(), 0);
  folder_.write("node_modules/.modules.yaml", kModulesRecord);
  EXPECT_EQ(notes(), 1);
  project_.package_manager = "npm";
  EXPECT_EQ(notes(), 0);
  // An older pnpm's YAML record, or one that cannot be read, names nothing.
  project_.package_manager = "pnpm";
  folder_.write("node_modules/.modules.yaml", "hoistPattern:\n  - '*'\nlayoutVersion: 5\n");
  EXPECT_EQ(notes(), 0);
}

TEST_F(JavascriptContainerTest, SetupAddsTheHostsEntryWhenAllowed) {
  testing::ScopedHostsFile hosts;
  testing::install_granting_pkexec(fakes_);
  fakes_.on("docker", {"inspect", "-f", "{{.State.Running}}"}, {.out = "true\n"});
  fakes_.on("docker", kRunDetails, {.out = "false 0 0 172.18.0.5 \n"});
  project_.use_hosts = true;

  const auto outcome = js::setup(project_, true);
  EXPECT_EQ(outcome.failure, std::nullopt);
  ASSERT_EQ(outcome.steps.size(), 2u);
  EXPECT_EQ(outcome.steps[1].name, "Configure /etc/hosts");
  EXPECT_EQ(outcome.steps[1].status, "done");
  EXPECT_NE(hosts.content().find("127.0.0.1\tshop.test\t# Harvoke\n"), std::string::npos);
}

TEST_F(JavascriptContainerTest, SetupFailureNamesTheStep) {
  fakes_.on("docker", {"inspect", "harvoke-shop-app"}, {.exit_code = 1}, 1);
  auto outcome = js::setup(project_, true);
  EXPECT_EQ(outcome.failure, "Failed at Wait for dev server: Container harvoke-shop-app does not exist");
  EXPECT_TRUE(outcome.steps.empty());

}

TEST_F(JavascriptContainerTest, AHostsEntryThatCannotBeAddedEndsNothing) {
  testing::ScopedHostsFile hosts;
  fakes_.on("docker", {"inspect", "-f", "{{.State.Running}}"}, {.out = "true\n"});
  fakes_.on("docker", kRunDetails, {.out = "false 0 0 172.18.0.5 \n"});
  fakes_.install("pkexec");
  fakes_.on("pkexec", {}, {.err = testing::kPkexecNotAuthorized, .exit_code = 127});
  project_.use_hosts = true;
  const auto outcome = js::setup(project_, true);
  const std::string refusal = "Error executing command as another user: Not authorized\n\nThis incident has been reported.";
  EXPECT_EQ(outcome.failure, std::nullopt);
  EXPECT_EQ(outcome.hosts_problem, refusal);
  ASSERT_EQ(outcome.steps.size(), 2u);
  EXPECT_EQ(outcome.steps[1].status, "error");
  EXPECT_EQ(outcome.steps[1].message, refusal);
}

}  // namespace
}  // namespace harvoke
