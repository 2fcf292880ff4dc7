// A JavaScript project's dev server built by EnvironmentManager on a real engine: reached on its
// published port, kept on that port when started again, and gone after stop; what it writes in
// the user's folder stays the user's. Real dev servers (Vite with npm, Yarn, pnpm and pnpm 12 with
// unapproved build scripts, Next.js, React Router, NestJS, Express on PORT, webpack-dev-server 3,
// Rsbuild), installed from the npm registry into the fixture copy on this machine, answer on the
// published port and, while 127.0.0.1:80 is free, through the router by domain; through the
// router, Next.js's HMR socket opens and its Server Actions run for the project's own address
// only; the page clients of webpack-dev-server (on its default or its configuration's own socket
// path) and Create React App get hot updates by domain and on the published port; a pnpm project
// starts with nothing new in its folder and, once started, starts again with the engine cut off
// from the registry; a server that listens on loopback only ends the wait at once, one on another
// port has its wait name that port; an app whose dev command ends at once reads error, never
// running.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>
#include <regex>

#include "docker.h"
#include "environment.h"
#include "environment_log.h"
#include "files.h"
#include "json_form.h"
#include "process.h"
#include "proxy.h"
#include "scanner.h"
#include "stacks/javascript.h"
#include "support/engine.h"
#include "support/hosts_file.h"
#include "text.h"

namespace harvoke::environment {
namespace {

using docker::DockerManager;
using ::testing::HasSubstr;
using namespace testing::engine;

class NodeEnvironmentTest : public EngineTest {};

TEST_F(NodeEnvironmentTest, DevServerAnswersOnItsPublishedPortAcrossARestartUntilStopped) {
  FixtureCopy app("node-app");
  // The record's database is not the JavaScript stack's business.
  auto record = project_on("E2E Node", app.path(), models::ProjectStack::Javascript);
  record.database = models::DatabaseType::Postgresql;
  const auto project = track(record);
  const std::string container = DockerManager::prefix(project) + "-app";

  const auto started = EnvironmentManager::start(project, false);
  ASSERT_EQ(started.status, models::ProjectStatus::Running)
      << started.message.value_or("") << "\n" << text::join(environment_log::EnvironmentLog::tail(60), "\n");
  EXPECT_EQ(step_names(started.steps), (std::vector<std::string>{"Create network", "Start app", "Wait for dev server"}));
  ASSERT_EQ(container_names(started.containers), std::vector<std::string>{container});
  EXPECT_EQ(started.containers[0].image, "node:22-bookworm");

  const uint16_t port = DockerManager::container_host_port(container, 5173);
  EXPECT_EQ(started.url, "http://localhost:" + std::to_string(port));
  const auto page = http_get(port, "localhost", "/hello");
  EXPECT_EQ(page.status, 200);
  EXPECT_THAT(page.body, HasSubstr("GET /hello"));

  const auto logs = EnvironmentManager::get_logs(project, 20);
  ASSERT_FALSE(logs.empty());
  EXPECT_EQ(logs.back().container, "dev-server");
  EXPECT_EQ(logs.back().message, "dev server ready on http://0.0.0.0:5173/");
  const auto folder = EnvironmentManager::exec_command(project, "pwd", models::CommandTarget::App, false);
  EXPECT_EQ(folder.stdout_text, "/app\n");
  // The container writes as the folder's owner.
  const auto built = EnvironmentManager::exec_command(project, "mkdir dist && touch dist/app.js && id -u",
                                                      models::CommandTarget::App, false);
  EXPECT_EQ(built.stdout_text, std::to_string(kFixtureOwner) + "\n") << built.stderr_text;
  EXPECT_THAT(not_writable_by_owner(app.path()), ::testing::IsEmpty());

  // Started again while running: a new container on the same host port.
  const auto container_id = [&] { return DockerManager::run_success({"inspect", "-f", "{{.Id}}", container}); };
  const std::string first_id = container_id();
  const auto restarted = EnvironmentManager::start(project, false);
  ASSERT_EQ(restarted.status, models::ProjectStatus::Running) << restarted.message.value_or("");
  EXPECT_NE(container_id(), first_id);
  EXPECT_EQ(restarted.url, started.url);
  EXPECT_EQ(http_get(port, "localhost").status, 200);

  EXPECT_EQ(EnvironmentManager::stop(project).status, models::ProjectStatus::Stopped);
  const auto left = engine_objects(project);
  EXPECT_THAT(left.containers, ::testing::IsEmpty());
  EXPECT_THAT(left.networks, ::testing::IsEmpty());
  EXPECT_THROW(http_get(port, "localhost"), std::runtime_error);
}

// Where pnpm keeps its store in the app container.
const std::string kContainerPnpmStore = "/tmp/.local/share/pnpm/store";

// The containers here cannot reach the registry (its certificate is not theirs to trust), so the
// dependencies are installed on this machine into the copy, and the container's own install
// finds them there. The user would have installed them as themselves, so they become the
// copy's owner's.
void install_from_registry(const std::filesystem::path& folder, const std::string& package_manager) {
  const auto run = [&](process::Command command) {
    const auto output = process::run(command);
    ASSERT_TRUE(output.success()) << command.program << " " << text::join(command.args, " ") << "\n"
                                  << output.stdout_text() << "\n" << output.stderr_text();
  };
  run({"npm", {"install", "--prefix", folder.string(), "--no-audit", "--no-fund", "--loglevel=error"}, {}});
  if (package_manager == "pnpm") {
    // pnpm lays node_modules out anew, so it runs from a copy of its own. Its store is named where
    // the container's pnpm keeps it, so that the container finds node_modules up to date.
    const testing::TempDir pnpm;
    run({"cp", {"-RL", (folder / "node_modules/pnpm").string(), (pnpm.path() / "pnpm").string()}, {}});
    std::filesystem::remove(folder / "package-lock.json");
    const std::vector<std::string> install{"install", "--dir", folder.string(), "--store-dir", kContainerPnpmStore,
                                           "--reporter=silent"};
    // pnpm 11 and later end with an error for build scripts nobody approved, after laying out
    // the same node_modules as without the error.
    const std::vector<std::pair<std::string, std::optional<std::string>>> lenient{
        {"pnpm_config_strict_dep_builds", "false"}};
    // pnpm 11 and later are a native program; earlier ones a script for node.
    const auto script = pnpm.path() / "pnpm/bin/pnpm.cjs";
    if (std::filesystem::exists(script)) {
      std::vector<std::string> args{script.string()};
      args.insert(args.end(), install.begin(), install.end());
      run({"node", args, lenient});
    } else {
      run({(pnpm.path() / "pnpm/pnpm").string(), install, lenient});
    }
    std::filesystem::remove_all(kContainerPnpmStore);
  }
  if (package_manager == "yarn") {
    std::filesystem::remove(folder / "package-lock.json");
    run({"node",
         {(folder / "node_modules/yarn/bin/yarn.js").string(), "--cwd", folder.string(), "install",
          "--non-interactive", "--silent"},
         {}});
  }
  const std::string owner = std::to_string(kFixtureOwner);
  run({"chown", {"-R", "--no-dereference", owner + ":" + owner, folder.string()}, {}});
}

struct DevServerCase;
struct HotUpdateCase;

// The router needs 127.0.0.1:80; when something else holds it, the projects run on their
// localhost addresses and every check but the router's still runs.
class NodeDevServerTest : public EngineTest {
 protected:
  void TearDown() override {
    EngineTest::TearDown();
    if (routed_ && !IsSkipped()) DockerManager::stop_container(proxy::kRouterContainer);
  }

  void expect_served_on_both_addresses(const DevServerCase& served);
  void expect_hot_updates_on_both_addresses(const HotUpdateCase& updated);

  const bool routed_ = !port_answers(80);
  testing::ScopedHostsFile hosts_;
  testing::ScopedGrantingPkexec pkexec_;
};

struct DevServerCase {
  std::string fixture;
  std::string package_manager;
  std::string marker;    // what its page shows
  std::string log_note = {};  // what the start log says besides (a regular expression)
};

// Installs the fixture's dependencies from the registry, starts it as "{package manager} run dev"
// and checks its page on the published port and, while the router can run, by domain.
void NodeDevServerTest::expect_served_on_both_addresses(const DevServerCase& served) {
  SCOPED_TRACE(served.fixture);
  FixtureCopy app(served.fixture);
  install_from_registry(app.path(), served.package_manager);
  if (HasFatalFailure()) return;
  auto record = project_on("E2E " + served.fixture, app.path(), models::ProjectStack::Javascript);
  record.package_manager = served.package_manager;
  record.dev_command = served.package_manager + " run dev";
  record.use_hosts = routed_;
  const auto project = track(record);

  const auto started = EnvironmentManager::start(project, true);
  const std::string log = text::join(environment_log::EnvironmentLog::tail(200), "\n");
  ASSERT_EQ(started.status, models::ProjectStatus::Running) << started.message.value_or("") << "\n" << log;
  EXPECT_THAT(log, ::testing::ContainsRegex(served.log_note));

  const uint16_t port = DockerManager::container_host_port(DockerManager::prefix(project) + "-app", 5173);
  const auto direct = http_get(port, "localhost");
  EXPECT_EQ(direct.status, 200) << direct.body;
  EXPECT_THAT(direct.body, HasSubstr(served.marker));
  if (routed_) {
    EXPECT_EQ(started.url, "http://" + project.domain);
    const auto routed = http_get(80, project.domain);
    EXPECT_EQ(routed.status, 200) << routed.body;
    EXPECT_THAT(routed.body, HasSubstr(served.marker));
  } else {
    EXPECT_EQ(started.url, "http://localhost:" + std::to_string(port));
  }

  EXPECT_EQ(EnvironmentManager::stop(project).status, models::ProjectStatus::Stopped);
}

TEST_F(NodeDevServerTest, RealDevServersAnswerOnThePublishedPortAndThroughTheRouterByDomain) {
  const std::vector<DevServerCase> cases = {
      {"node-vite", "npm", "Vite fixture"},
      {"node-vite-yarn", "yarn", "Vite fixture"},
      {"node-next", "npm", "Next fixture"},
      {"node-express", "npm", "Express fixture"},
      {"node-react-router", "npm", "React Router fixture"},
  };
  for (const auto& served : cases) {
    expect_served_on_both_addresses(served);
    if (HasFatalFailure()) return;
  }
  if (!routed_) GTEST_SKIP() << "the router checks need 127.0.0.1:80, which is taken on this machine";
}

// pnpm 11 and later end an install with an error for build scripts nobody approved, where the
// host's install still leaves a usable node_modules; webpack-dev-server 3 knows no page-client
// flags; Rsbuild listens on its own port unless told.
TEST_F(NodeDevServerTest, CurrentPnpmOlderWebpackAndRsbuildAnswerOnBothAddresses) {
  const std::vector<DevServerCase> cases = {
      {"node-vite-pnpm12", "pnpm", "Vite pnpm 12 fixture",
       "pnpm skipped the build scripts of esbuild@[0-9.]+\\. Run \"pnpm approve-builds\""},
      {"node-webpack3", "npm", "webpack-dev-server 3 fixture"},
      {"node-rsbuild", "npm", "Rsbuild fixture"},
  };
  for (const auto& served : cases) {
    expect_served_on_both_addresses(served);
    if (HasFatalFailure()) return;
  }
  if (!routed_) GTEST_SKIP() << "the router checks need 127.0.0.1:80, which is taken on this machine";
}

TEST_F(NodeDevServerTest, NextThroughTheRouterOpensHmrAndRunsServerActionsForTheProjectsOwnOriginOnly) {
  if (!routed_) GTEST_SKIP() << "Next is reached through the router, which needs 127.0.0.1:80, taken on this machine";
  FixtureCopy app("node-next16");
  install_from_registry(app.path(), "npm");
  if (HasFatalFailure()) return;
  auto record = project_on("E2E Next HMR", app.path(), models::ProjectStack::Javascript);
  record.use_hosts = true;
  const auto project = track(record);
  const std::string own_origin = "http://" + project.domain;

  const auto started = EnvironmentManager::start(project, true);
  ASSERT_EQ(started.status, models::ProjectStatus::Running)
      << started.message.value_or("") << "\n" << text::join(environment_log::EnvironmentLog::tail(60), "\n");
  // The page compiles on its first request; its HMR socket is what the browser opens next.
  const auto page = http_get(80, project.domain);
  EXPECT_EQ(page.status, 200) << page.body;
  EXPECT_THAT(page.body, HasSubstr("Next 16 fixture"));
  EXPECT_EQ(websocket_upgrade_status(80, project.domain, "/_next/hmr", own_origin), 101);
  // Another site's page still may not open it.
  EXPECT_NE(websocket_upgrade_status(80, project.domain, "/_next/hmr", "http://elsewhere.test"), 101);

  // The page's form posts its Server Action as a browser does; only the project's own page may.
  std::smatch action;
  ASSERT_TRUE(std::regex_search(page.body, action, std::regex(R"(\$ACTION_ID_[0-9a-f]+)"))) << page.body;
  const auto form = [&](const std::string& note) {
    return std::vector<std::pair<std::string, std::string>>{{action.str(), ""}, {"note", note}};
  };
  const auto ran = app.path() / "action-ran";
  const auto foreign = http_post_form(80, project.domain, "/", "http://elsewhere.test", form("from elsewhere"));
  EXPECT_NE(foreign.status, 200) << foreign.body;
  EXPECT_FALSE(std::filesystem::exists(ran));
  const auto own = http_post_form(80, project.domain, "/", own_origin, form("by domain"));
  EXPECT_EQ(own.status, 200) << own.body << "\n" << DockerManager::container_logs_tail(DockerManager::prefix(project) + "-app");
  EXPECT_EQ(std::filesystem::exists(ran) ? testing::read_file(ran) : "(not run)", "by domain");
}

// Where webpack-dev-server's page client opens its socket, resolved as the client resolves the
// address its bundle names against the page's own: the host and port of the address 0.0.0.0 and
// port 0 ("auto") stand for, and the path. `page_host` is the page's Host header.
struct SocketAddress {
  uint16_t port;
  std::string host;
  std::string path;
};

SocketAddress page_client_socket(const std::string& bundle, const std::string& page_host, uint16_t page_port) {
  const std::string entry = "webpack-dev-server/client/index.js?";
  const auto start = bundle.find(entry);
  if (start == std::string::npos) throw std::runtime_error("the bundle has no webpack-dev-server client");
  const auto query_start = start + entry.size();
  const std::string query = bundle.substr(query_start, bundle.find_first_of("\"'\\", query_start) - query_start);
  std::map<std::string, std::string> params;
  for (const auto& pair : text::split(query, '&')) {
    const auto equals = pair.find('=');
    if (equals == std::string::npos) continue;
    std::string value = pair.substr(equals + 1);
    value = text::replace_all(text::replace_all(value, "%3A", ":"), "%2F", "/");
    params[pair.substr(0, equals)] = value;
  }
  const std::string page_name = page_host.substr(0, page_host.find(':'));
  const std::string hostname = params["hostname"] == "0.0.0.0" ? page_name : params["hostname"];
  const bool page_port_meant = params["port"].empty() || params["port"] == "0";
  const uint16_t port = page_port_meant ? page_port : static_cast<uint16_t>(std::stoi(params["port"]));
  const std::string host = port == 80 ? hostname : hostname + ":" + std::to_string(port);
  if (hostname != page_name && hostname != "localhost") throw std::runtime_error("the client connects to " + host);
  return {port, host, params["pathname"].empty() ? "/ws" : params["pathname"]};
}

// The hash of the next build webpack-dev-server announces on `socket` other than `previous`.
std::string next_build_hash(WebSocketSession& socket, const std::string& previous) {
  std::string seen;
  for (int message = 0; message < 50; ++message) {
    std::string text;
    try {
      text = socket.next_message();
    } catch (const std::runtime_error& error) {
      throw std::runtime_error(std::string(error.what()) + " after: " + seen);
    }
    seen += text + " ";
    const auto update = nlohmann::json::parse(text);
    if (update.value("type", "") == "hash" && update.value("data", "") != previous) return update["data"];
  }
  throw std::runtime_error("no new build was announced: " + seen);
}

// A webpack-dev-server project whose page client must reach the server through the router and
// the published port.
struct HotUpdateCase {
  std::string fixture;
  std::string dev_command;
  std::string marker;       // what its page shows
  std::string bundle;       // the script holding the page client
  std::string source;       // the file a change is made in
  std::string socket_path;  // where the server takes the client's socket
  std::string config = {};  // a webpack.config.js of the user's own, in place of the fixture's
};

// The page client's socket resolves to the page's own address, by domain and on the published
// port, and a change of a source file arrives there as a new build.
void NodeDevServerTest::expect_hot_updates_on_both_addresses(const HotUpdateCase& updated) {
  SCOPED_TRACE(updated.fixture);
  FixtureCopy app(updated.fixture);
  if (!updated.config.empty()) files::write(app.path() / "webpack.config.js", updated.config);
  install_from_registry(app.path(), "npm");
  if (HasFatalFailure()) return;
  auto record = project_on("E2E " + updated.fixture, app.path(), models::ProjectStack::Javascript);
  record.dev_command = updated.dev_command;
  record.use_hosts = routed_;
  const auto project = track(record);
  const auto started = EnvironmentManager::start(project, true);
  ASSERT_EQ(started.status, models::ProjectStatus::Running)
      << started.message.value_or("") << "\n" << text::join(environment_log::EnvironmentLog::tail(60), "\n");
  const uint16_t published = DockerManager::container_host_port(DockerManager::prefix(project) + "-app", 5173);

  std::vector<std::pair<uint16_t, std::string>> pages = {{published, "localhost:" + std::to_string(published)}};
  if (routed_) pages.emplace_back(80, project.domain);
  int change = 0;
  for (const auto& [page_port, page_host] : pages) {
    SCOPED_TRACE(page_host);
    const auto page = http_get(page_port, page_host);
    EXPECT_THAT(page.body, HasSubstr(updated.marker));
    const auto bundle = http_get(page_port, page_host, updated.bundle);
    ASSERT_EQ(bundle.status, 200);
    const SocketAddress address = page_client_socket(bundle.body, page_host, page_port);
    EXPECT_EQ(address.port, page_port);
    EXPECT_EQ(address.path, updated.socket_path);
    WebSocketSession socket(address.port, address.host, address.path, "http://" + page_host);
    ASSERT_EQ(socket.status(), 101);
    const std::string built = next_build_hash(socket, "");

    files::write(app.path() / updated.source, "document.body.append(\"change " + std::to_string(++change) + "\");\n");
    const std::string rebuilt = next_build_hash(socket, built);
    // What the page's hot-update runtime fetches next answers at the same address.
    EXPECT_EQ(http_get(page_port, page_host, "/main." + built + ".hot-update.json").status, 200);
    EXPECT_NE(rebuilt, built);
  }
}

TEST_F(NodeDevServerTest, WebpackPageClientGetsHotUpdatesByDomainAndOnThePublishedPort) {
  expect_hot_updates_on_both_addresses(
      {"node-webpack", "npm run dev", "webpack fixture", "/main.js", "src/index.js", "/ws"});
  if (!routed_) GTEST_SKIP() << "the router checks need 127.0.0.1:80, which is taken on this machine";
}

// A configuration's own socket path stays the page client's; Create React App's page client,
// which takes no flags, connects to the page's own address too.
TEST_F(NodeDevServerTest, PageClientsKeepTheServersSocketPathAndCreateReactAppsTheirPagesAddress) {
  const std::vector<HotUpdateCase> cases = {
      {"node-webpack", "npm run dev", "webpack fixture", "/main.js", "src/index.js", "/custom-ws",
       "module.exports = {\n"
       "  mode: \"development\",\n"
       "  entry: \"./src/index.js\",\n"
       "  devServer: { static: \"./public\", webSocketServer: { type: \"ws\", options: { path: \"/custom-ws\" } } },\n"
       "};\n"},
      {"node-cra", "npm run start", "Create React App fixture", "/static/js/bundle.js", "src/index.js", "/ws"},
  };
  for (const auto& updated : cases) {
    expect_hot_updates_on_both_addresses(updated);
    if (HasFatalFailure()) return;
  }
  if (!routed_) GTEST_SKIP() << "the router checks need 127.0.0.1:80, which is taken on this machine";
}

TEST_F(NodeEnvironmentTest, NestProjectAddedAsTheWizardAddsItRunsItsWatchScript) {
  FixtureCopy app("node-nest");
  install_from_registry(app.path(), "npm");
  if (HasFatalFailure()) return;
  const auto scan = scanner::scan_project(app.path().string());
  ASSERT_EQ(scan.stack, models::ProjectStack::Javascript);
  ASSERT_EQ(scan.dev_command, "npm run start:dev");
  auto record = project_on("E2E Nest", app.path(), models::ProjectStack::Javascript);
  record.node_version = scan.node_version.value();
  record.package_manager = scan.package_manager.value();
  record.dev_command = *scan.dev_command;
  const auto project = track(record);

  const auto started = EnvironmentManager::start(project, false);
  ASSERT_EQ(started.status, models::ProjectStatus::Running)
      << started.message.value_or("") << "\n" << text::join(environment_log::EnvironmentLog::tail(60), "\n");
  const std::string container = DockerManager::prefix(project) + "-app";
  const auto page = http_get(DockerManager::container_host_port(container, 5173), "localhost");
  EXPECT_EQ(page.status, 200) << page.body;
  EXPECT_EQ(page.body, "Nest fixture");
  const auto processes = DockerManager::exec(container, {"sh", "-c", "cat /proc/[0-9]*/cmdline | tr '\\0' ' '"});
  EXPECT_THAT(processes.stdout_text(), HasSubstr("nest start --watch"));
}

// Rejects whatever the project's network sends beyond itself, as long as it lives: the engine is
// cut off from every outside address for the project's next start. The network is created here,
// and the start finds it.
class CutOff {
 public:
  explicit CutOff(const models::Project& project) {
    DockerManager::ensure_network(project);
    const std::string id =
        DockerManager::run_success({"network", "inspect", "-f", "{{.Id}}", DockerManager::network_name(project)});
    bridge_ = "br-" + id.substr(0, 12);
    iptables("-I");
  }
  ~CutOff() { iptables("-D"); }
  CutOff(const CutOff&) = delete;
  CutOff& operator=(const CutOff&) = delete;

 private:
  void iptables(const std::string& action) const {
    const auto output =
        process::run({"iptables", {action, "DOCKER-USER", "-i", bridge_, "!", "-o", bridge_, "-j", "REJECT"}, {}});
    EXPECT_TRUE(output.success()) << "iptables " << action << ": " << output.stderr_text();
  }
  std::string bridge_;
};

// Every entry below `folder` with its inode, but the dev server's own cache (node_modules/.vite):
// what a start must leave as it was.
std::map<std::string, ino_t> entries_of(const std::filesystem::path& folder) {
  std::map<std::string, ino_t> entries;
  for (auto entry = std::filesystem::recursive_directory_iterator(folder);
       entry != std::filesystem::recursive_directory_iterator(); ++entry) {
    const std::string relative = std::filesystem::relative(entry->path(), folder).string();
    if (relative == "node_modules/.vite") {
      entry.disable_recursion_pending();
      continue;
    }
    struct stat info {};
    if (::lstat(entry->path().c_str(), &info) == 0) entries[relative] = info.st_ino;
  }
  return entries;
}

// Whether a path is a file of an installed package in pnpm's layout
// (node_modules/.pnpm/{package}/node_modules/...). pnpm rewrites its own records and shims
// (.modules.yaml, lock.yaml, .bin) at every install; a rebuild replaces the packages' files.
bool pnpm_package_file(const std::string& path) {
  const std::string packages = "node_modules/.pnpm/";
  return path.starts_with(packages) && path.find("/node_modules/", packages.size()) != std::string::npos &&
         !text::contains(path, "/.bin/");
}

// What became of `before` in `folder`: "+ path" for a new entry, "- path" for one gone and
// "~ path" for a package's file replaced by another.
std::vector<std::string> changes_since(const std::map<std::string, ino_t>& before, const std::filesystem::path& folder) {
  const auto after = entries_of(folder);
  std::vector<std::string> changes;
  for (const auto& [path, inode] : after) {
    const auto was = before.find(path);
    if (was == before.end()) changes.push_back("+ " + path);
    else if (was->second != inode && pnpm_package_file(path)) changes.push_back("~ " + path);
  }
  for (const auto& [path, inode] : before) {
    if (!after.contains(path)) changes.push_back("- " + path);
  }
  return changes;
}

TEST_F(NodeEnvironmentTest, PnpmProjectStartsWithNothingNewInItsFolderAndAgainWithoutTheRegistry) {
  // pnpm 10 and earlier read the store setting under npm's name, later ones only under their
  // own; "latest" is the pnpm corepack gives a project that pins no version.
  struct PnpmCase {
    std::string version;
    std::string workspace;  // pnpm-workspace.yaml, where the version needs one
  };
  const std::vector<PnpmCase> cases = {
      // pnpm 11 and later stop at dependencies' build scripts until the user allows them, as the
      // user of such a project has.
      {"latest", "allowBuilds:\n  esbuild: true\n  pnpm: true\n"},
      {"9.15.9", ""},
  };
  for (const auto& [pnpm_version, workspace] : cases) {
    SCOPED_TRACE("pnpm " + pnpm_version);
    FixtureCopy app("node-vite-pnpm");
    const auto pinned = process::run(
        {"npm", {"pkg", "set", "devDependencies.pnpm=" + pnpm_version, "--prefix", app.path().string()}, {}});
    ASSERT_TRUE(pinned.success()) << pinned.stderr_text();
    if (!workspace.empty()) files::write(app.path() / "pnpm-workspace.yaml", workspace);
    install_from_registry(app.path(), "pnpm");
    if (HasFatalFailure()) return;
    const auto installed = entries_of(app.path());
    auto record = project_on("E2E pnpm offline", app.path(), models::ProjectStack::Javascript);
    record.package_manager = "pnpm";
    record.dev_command = "pnpm run dev";
    const auto project = track(record);
    const std::string container = DockerManager::prefix(project) + "-app";
    const std::string home = DockerManager::prefix(project) + "-home";
    const auto start = [&] {
      const auto started = EnvironmentManager::start(project, false);
      if (started.status != models::ProjectStatus::Running) {
        return started.message.value_or("error") + "\n" + text::join(environment_log::EnvironmentLog::tail(60), "\n");
      }
      const auto page = http_get(DockerManager::container_host_port(container, 5173), "localhost");
      return page.status == 200 && text::contains(page.body, "Vite pnpm fixture") ? std::string("200") : page.body;
    };

    // The first start fetches pnpm into the project's home, keeps its store there and leaves
    // the user's node_modules as it was.
    ASSERT_EQ(start(), "200");
    EXPECT_EQ(EnvironmentManager::stop(project).status, models::ProjectStatus::Stopped);
    EXPECT_THAT(changes_since(installed, app.path()), ::testing::IsEmpty());
    EXPECT_EQ(engine_objects(project).volumes, (std::vector<std::string>{home}));
    {
      const CutOff offline(project);
      EXPECT_EQ(start(), "200");
      EXPECT_EQ(EnvironmentManager::stop(project).status, models::ProjectStatus::Stopped);
    }
    EXPECT_THAT(changes_since(installed, app.path()), ::testing::IsEmpty());

    // Without its home the same start needs the registry: the cut-off is real.
    DockerManager::run_success({"volume", "rm", home});
    const CutOff offline(project);
    EXPECT_THAT(start(), HasSubstr("Error when performing the request to https://registry.npmjs.org/pnpm"));
  }
}

// A dev command that ends at once ("npm run build", which the wizard offers when package.json
// has no live script): the engine restarts the app again and again. That is no running app, not
// after the start nor at any read later, whether it meets the app waiting to be restarted or up
// for a moment in between.
TEST_F(NodeEnvironmentTest, AnAppWhoseDevCommandEndsAtOnceReadsErrorNotRunning) {
  FixtureCopy app("node-build-only");
  auto record = project_on("E2E Ends", app.path(), models::ProjectStack::Javascript);
  record.dev_command = "npm run build";
  const auto project = track(record);
  const std::string container = DockerManager::prefix(project) + "-app";

  const auto started = EnvironmentManager::start(project, false);
  EXPECT_EQ(started.status, models::ProjectStatus::Error);
  ASSERT_THAT(started.message.value_or(""), ::testing::StartsWith("Failed at Wait for dev server: Container " + container));
  EXPECT_EQ(started.url, std::nullopt);

  bool seen_restarting = false;
  bool seen_up = false;
  const bool both_seen = within_seconds(60, [&] {
    const auto listing = DockerManager::list_harvoke_containers();
    for (const auto& status : {EnvironmentManager::status(project), EnvironmentManager::status(project, listing)}) {
      EXPECT_EQ(status.status, models::ProjectStatus::Error) << status.message.value_or("");
      EXPECT_THAT(status.message.value_or(""), ::testing::StartsWith("The app keeps restarting."));
      EXPECT_EQ(status.url, std::nullopt);
    }
    for (const auto& container_info : listing) {
      if (container_info.name != container) continue;
      seen_restarting = seen_restarting || container_info.status.starts_with("Restarting");
      seen_up = seen_up || container_info.status.starts_with("Up");
    }
    return seen_restarting && seen_up;
  });
  EXPECT_TRUE(both_seen) << "restarting seen: " << seen_restarting << ", up seen: " << seen_up;
}

// Starts the project's app container, waits until its server listens inside it on
// `address`:`port`, then answers what the wait for the dev port says within `attempts`.
std::string dev_port_wait_once_listening(const models::Project& project, const std::string& address, uint16_t port,
                                         uint32_t attempts) {
  const std::string container = DockerManager::prefix(project) + "-app";
  DockerManager::ensure_network(project);
  stacks::javascript::start_app(project);

  const std::string connects = "(</dev/tcp/" + address + "/" + std::to_string(port) + ") 2>/dev/null";
  const auto listening = DockerManager::exec(
      container, {"bash", "-c", "for i in $(seq 100); do " + connects + " && exit 0; sleep 0.2; done; exit 1"});
  if (!listening.success()) return "not listening: " + DockerManager::container_logs_tail(container);
  try {
    DockerManager::wait_for_port(container, 5173, attempts);
  } catch (const Error& error) {
    return error.message();
  }
  return "ready";
}

TEST_F(NodeEnvironmentTest, ServerListeningOnLoopbackOnlyIsNotReady) {
  FixtureCopy app("node-loopback");
  const auto project = track(project_on("E2E Loopback", app.path(), models::ProjectStack::Javascript));
  const std::string container = DockerManager::prefix(project) + "-app";

  // It does listen, inside its container; the wait ends at once, not after its 180 attempts, and
  // says what to change.
  const std::string wait_error = dev_port_wait_once_listening(project, "127.0.0.1", 5173, 180);
  EXPECT_THAT(wait_error, ::testing::StartsWith(container + " answers on port 5173 only on localhost inside its "
                                                "container, not on the container's address"));
  EXPECT_THAT(wait_error, HasSubstr("--host 0.0.0.0"));
  EXPECT_THAT(wait_error, HasSubstr("listening on 127.0.0.1:5173"));
}

// A server on another port than the one published: the wait ends naming where it listens.
TEST_F(NodeEnvironmentTest, WaitForAServerOnAnotherPortNamesThatPort) {
  FixtureCopy app("node-elsewhere");
  const auto project = track(project_on("E2E Elsewhere", app.path(), models::ProjectStack::Javascript));
  const std::string container = DockerManager::prefix(project) + "-app";

  const std::string wait_error = dev_port_wait_once_listening(project, "127.0.0.1", 3000, 3);
  EXPECT_THAT(wait_error, ::testing::StartsWith("Timed out waiting for " + container +
                                                " port 5173. The container listens on port 3000 instead: make the "
                                                "server listen on port 5173"));
  EXPECT_THAT(wait_error, HasSubstr("listening on 0.0.0.0:3000"));
}

}  // namespace
}  // namespace harvoke::environment
