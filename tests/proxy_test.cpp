/*
 * Checks how the proxy keeps a table of domains and container addresses in routes.json, renders it
 * as nginx.conf and brings one shared nginx container in line with it through a fake docker.
 * Registering saves the table and the configuration first, then starts the router if needed, joins
 * the project's network and reloads nginx. Unregistering drops the route and reloads, or removes
 * the router when the table becomes empty. Tests script docker's replies beforehand and compare
 * the calls in order, because a wrong sequence would fail against a real docker.
 */
#include "proxy.h"

#include <gtest/gtest.h>

#include <functional>

#include "error.h"
#include "files.h"
#include "support/brew_locations.h"
#include "support/error_of.h"
#include "support/fake_tools.h"
#include "support/temp_dir.h"

namespace harvoke::proxy {
namespace {

using testing::error_of;

using testing::Args;
using Calls = std::vector<Args>;

// Answers through its output, "true" or "false", while the plain inspect below answers through its
// exit code. Both are needed because a stopped container still occupies the name and blocks a new
// run.
const Args kRouterRunning{"inspect", "-f", "{{.State.Running}}", "harvoke-router"};
const Args kRouterExists{"inspect", "harvoke-router"};
// Makes nginx read its configuration again without restarting the container.
const Args kReload{"exec", "harvoke-router", "nginx", "-s", "reload"};
// The default server, with routes or without: a name without a route gets no answer. Request
// lines are read with its buffers, so they are a route's.
const std::string kUnroutedBlock =
    "\n    server {\n        listen 80 default_server;\n        large_client_header_buffers 8 32k;\n"
    "        return 444;\n    }\n";

// The stack decides the port in the route: 8080 for Laravel and 5173 for Javascript in the tests
// below.
models::Project project(const std::string& name, const std::string& domain, models::ProjectStack stack) {
  models::Project p;
  p.name = name;
  p.domain = domain;
  p.stack = stack;
  p.use_hosts = true;
  return p;
}

class ProxyTest : public ::testing::Test {
 protected:
  std::filesystem::path routes_file() const { return ProxyManager::router_dir() / "routes.json"; }
  std::filesystem::path config_file() const { return ProxyManager::router_dir() / "nginx.conf"; }
  Args router_run() const {
    return {"run", "-d", "--restart", "unless-stopped", "--name", "harvoke-router", "--label", "harvoke=true", "-p",
            "127.0.0.1:80:80", "-v", config_file().string() + ":/etc/nginx/nginx.conf:ro", "nginx:alpine"};
  }
  // The router is missing until it is started, then runs.
  void router_absent() {
    // The single-use rules describe the state before the start: not running, and no container to
    // stop or remove. Once they are used up, later checks see a running router.
    fakes_.on("docker", kRouterRunning, {.out = "false\n"}, 1);
    fakes_.on("docker", kRouterExists, {.exit_code = 1}, 1);
    fakes_.on("docker", kRouterRunning, {.out = "true\n"});
  }

  testing::TempHome home_;
  testing::FakeTools fakes_{{"docker"}};
  testing::ScopedBrewLocations no_brew_;
  models::Project shop_ = project("My Shop", "shop.test", models::ProjectStack::Laravel);
  models::Project blog_ = project("Blog", "blog.test", models::ProjectStack::Javascript);
};

TEST(ProxyConfig, TwoRoutes) {
  const std::string block_head = "\n    server {\n        listen 80;\n        server_name ";
  // Dev servers are asked for a host their host check accepts, and see their own address as the
  // Origin and forwarded host that go with it.
  const std::string dev_server_names =
      "            proxy_set_header Host localhost;\n"
      "            proxy_set_header Origin $dev_origin;\n"
      "            proxy_set_header X-Forwarded-Host $dev_forwarded_host;\n";
  // The Upgrade and Connection lines let WebSocket connections through; nginx does not forward
  // these headers by itself. The names argument holds the header lines that differ between dev
  // servers and other apps.
  const auto block_tail = [](const std::string& names) {
    return "\";\n"
      "            proxy_pass http://$backend;\n"
      "            proxy_http_version 1.1;\n" + names +
      "            proxy_set_header X-Real-IP $remote_addr;\n"
      "            proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;\n"
      "            proxy_set_header X-Forwarded-Proto $scheme;\n"
      "            proxy_set_header Upgrade $http_upgrade;\n"
      "            proxy_set_header Connection \"upgrade\";\n"
      "            proxy_buffer_size 128k;\n"
      "            proxy_buffers 4 256k;\n"
      "            proxy_busy_buffers_size 256k;\n"
      "        }\n"
      "    }\n";
  };
  const auto middle = [](const std::string& origin_rewrite) {
    return ";\n"
           "        resolver 127.0.0.11 valid=30s ipv6=off;\n"
           "        large_client_header_buffers 8 32k;\n" +
           origin_rewrite +
           "        location / {\n"
           "            set $backend \"";
  };
  const std::string blog_origin =
      "        set $dev_origin $http_origin;\n"
      "        set $dev_forwarded_host $host;\n"
      "        if ($http_origin = \"http://blog.test\") {\n"
      "            set $dev_origin \"http://localhost\";\n"
      "            set $dev_forwarded_host \"localhost\";\n"
      "        }\n";
  // The routes go in as shop, blog and come out as blog, shop: blocks are sorted by domain, so the
  // order of registration does not change the file.
  const std::string expected =
      "events { worker_connections 1024; }\n"
      "http {\n"
      "    include       /etc/nginx/mime.types;\n"
      "    default_type  application/octet-stream;\n"
      "    sendfile      on;\n"
      "    keepalive_timeout 65;\n" +
      block_head + "blog.test" + middle(blog_origin) + "harvoke-blog-app:5173" + block_tail(dev_server_names) +
      block_head + "shop.test" + middle("") + "harvoke-my-shop-app:8080" +
      block_tail("            proxy_set_header Host $host;\n"
                 "            proxy_set_header X-Forwarded-Host $host;\n") +
      kUnroutedBlock + "}\n";
  EXPECT_EQ(ProxyManager::nginx_config({{"shop.test", "harvoke-my-shop-app:8080"}, {"blog.test", "harvoke-blog-app:5173"}}),
            expected);
}

TEST(ProxyConfig, NoRoutesClosesEveryConnection) {
  // The default block directly follows the http settings, so the file stays a complete
  // configuration without a single route.
  EXPECT_TRUE(ProxyManager::nginx_config({}).ends_with("    keepalive_timeout 65;\n" + kUnroutedBlock + "}\n"));
}

TEST_F(ProxyTest, RouteTableReadsAnythingOddAsEmpty) {
  // No file has been written yet, and that reads as an empty table rather than as an error.
  EXPECT_TRUE(ProxyManager::load_routes().empty());
  // One value of the wrong type discards the whole table, including the good a.test entry. A
  // repeated key is accepted, and the last value wins: y:2.
  const std::vector<std::pair<std::string, Routes>> cases = {
      {R"({"a.test": "harvoke-a-app:8080", "b.test": 5})", {}},
      {"[]", {}},
      {"not json", {}},
      {"\xff", {}},
      {R"({"a.test": "x:1", "a.test": "y:2"})", {{"a.test", "y:2"}}},
      {R"({"a.test": "harvoke-a-app:8080"})", {{"a.test", "harvoke-a-app:8080"}}},
  };
  for (const auto& [content, routes] : cases) {
    files::create_folders(ProxyManager::router_dir());
    files::write(routes_file(), content);
    EXPECT_EQ(ProxyManager::load_routes(), routes) << content;
  }
}

TEST_F(ProxyTest, RegisterTwoThenUnregisterBoth) {
  router_absent();
  ProxyManager::register_project(shop_);
  // The order matters: a container must exist before it can join a network, and nginx must run
  // before it can reload. That is why the running check comes a second time, right before the
  // reload.
  EXPECT_EQ(fakes_.args("docker"), (Calls{kRouterRunning,
                                          kRouterExists,
                                          router_run(),
                                          {"network", "connect", "harvoke-my-shop-net", "harvoke-router"},
                                          kRouterRunning,
                                          kReload}));
  EXPECT_EQ(testing::read_file(routes_file()), "{\n  \"shop.test\": \"harvoke-my-shop-app:8080\"\n}");

  fakes_.clear_calls();
  ProxyManager::register_project(blog_);
  // The router is already up, so nothing is created and just the new project's network is joined.
  EXPECT_EQ(fakes_.args("docker"), (Calls{kRouterRunning,
                                          {"network", "connect", "harvoke-blog-net", "harvoke-router"},
                                          kRouterRunning,
                                          kReload}));
  const Routes both{{"blog.test", "harvoke-blog-app:5173"}, {"shop.test", "harvoke-my-shop-app:8080"}};
  EXPECT_EQ(ProxyManager::load_routes(), both);
  EXPECT_EQ(testing::read_file(config_file()), ProxyManager::nginx_config(both));

  fakes_.clear_calls();
  ProxyManager::unregister("shop.test");
  // One route remains, so the router stays and reloads the shorter configuration. It is not
  // disconnected from the network of the removed project.
  EXPECT_EQ(fakes_.args("docker"), (Calls{kRouterRunning, kReload}));
  EXPECT_EQ(testing::read_file(config_file()), ProxyManager::nginx_config({{"blog.test", "harvoke-blog-app:5173"}}));

  fakes_.clear_calls();
  ProxyManager::unregister("blog.test");
  // Removing the last route takes the router away instead of reloading it. The unscripted inspect
  // succeeds, which counts as "exists" and leads to the stop and rm.
  EXPECT_EQ(fakes_.args("docker"), (Calls{kRouterExists, {"stop", "harvoke-router"}, {"rm", "-f", "harvoke-router"}}));
  EXPECT_EQ(testing::read_file(routes_file()), "{}");
  // The configuration of the last route stays as it was.
  EXPECT_EQ(testing::read_file(config_file()), ProxyManager::nginx_config({{"blog.test", "harvoke-blog-app:5173"}}));
}

TEST_F(ProxyTest, RegisteringAgainKeepsOneEntryAndToleratesTheExistingConnection) {
  fakes_.on("docker", kRouterRunning, {.out = "true\n"});
  // Docker reports an existing connection as a failure, so the exit code alone cannot decide. This
  // message is accepted, while the "not found" one in RouterFailures is an error.
  fakes_.on("docker", {"network", "connect"},
            {.err = "Error response from daemon: endpoint with name harvoke-router already exists in network\n",
             .exit_code = 1});
  ProxyManager::register_project(shop_);
  ProxyManager::register_project(shop_);
  // The table is keyed by domain, so the second registration overwrites the first.
  EXPECT_EQ(ProxyManager::load_routes(), (Routes{{"shop.test", "harvoke-my-shop-app:8080"}}));
}

TEST_F(ProxyTest, UnregisteringAnUnknownDomainKeepsTheTable) {
  fakes_.on("docker", kRouterRunning, {.out = "true\n"});
  ProxyManager::register_project(shop_);
  fakes_.clear_calls();
  ProxyManager::unregister("other.test");
  // The reload happens even though no route was removed.
  EXPECT_EQ(fakes_.args("docker"), (Calls{kRouterRunning, kReload}));
  EXPECT_EQ(ProxyManager::load_routes(), (Routes{{"shop.test", "harvoke-my-shop-app:8080"}}));
}

TEST_F(ProxyTest, StoppedRouterIsReplaced) {
  // Not running, but the unscripted inspect succeeds, so the container exists in a stopped state.
  // It has to be removed before run can use the name again.
  fakes_.on("docker", kRouterRunning, {.out = "false\n"}, 1);
  fakes_.on("docker", kRouterRunning, {.out = "true\n"});
  ProxyManager::register_project(shop_);
  const auto calls = fakes_.args("docker");
  // A failed ASSERT ends the test here, which keeps the iterator range below inside the list.
  ASSERT_GE(calls.size(), 6u);
  EXPECT_EQ((Calls{calls.begin(), calls.begin() + 5}),
            (Calls{kRouterRunning, kRouterExists, {"stop", "harvoke-router"}, {"rm", "-f", "harvoke-router"},
                   router_run()}));
}

// A router created again (it had stopped) serves every route, not only the new one's: it joins
// each routed project's network. A network that is gone fails nothing but its own route.
TEST_F(ProxyTest, ANewRouterJoinsTheNetworkOfEveryRoutedProject) {
  files::create_folders(ProxyManager::router_dir());
  // The network name is derived from the address: harvoke-gone-app:8080 leads to harvoke-gone-net.
  // somewhere:80 does not have that form, so odd.test gets no connect call.
  files::write(routes_file(), R"({"shop.test": "harvoke-my-shop-app:8080", "gone.test": "harvoke-gone-app:8080",
                                  "odd.test": "somewhere:80"})");
  router_absent();
  // For a route that was already in the table, a missing network is passed over; for the project
  // being registered, the same failure is an error.
  fakes_.on("docker", {"network", "connect", "harvoke-gone-net"},
            {.err = "Error response from daemon: network harvoke-gone-net not found\n", .exit_code = 1});
  ProxyManager::register_project(blog_);
  // The stored routes come first, sorted by domain (gone.test, shop.test), and the new project's
  // network is joined last.
  EXPECT_EQ(fakes_.args("docker"), (Calls{kRouterRunning,
                                          kRouterExists,
                                          router_run(),
                                          {"network", "connect", "harvoke-gone-net", "harvoke-router"},
                                          {"network", "connect", "harvoke-my-shop-net", "harvoke-router"},
                                          {"network", "connect", "harvoke-blog-net", "harvoke-router"},
                                          kRouterRunning,
                                          kReload}));
}

TEST_F(ProxyTest, RouterFailures) {
  fakes_.on("docker", kRouterRunning, {.out = "false\n"});
  fakes_.on("docker", kRouterExists, {.exit_code = 1});
  // Two single-use replies make the first two registrations fail differently. After them run
  // succeeds by default, which lets the third one reach the network step.
  fakes_.on("docker", {"run"},
            {.err = "Error starting userland proxy: listen tcp4 127.0.0.1:80: bind: address already in use\n",
             .exit_code = 125},
            1);
  fakes_.on("docker", {"run"}, {.err = " pull access denied \n", .exit_code = 125}, 1);
  EXPECT_EQ(error_of([&] { ProxyManager::register_project(shop_); }),
            "Port 80 is in use. Uninstall Laravel Herd with: npm run uninstall-herd");
  // The route is kept and served once the router runs.
  EXPECT_EQ(ProxyManager::load_routes(), (Routes{{"shop.test", "harvoke-my-shop-app:8080"}}));
  // The configuration was written before the failed start, so it already matches the saved table.
  EXPECT_EQ(testing::read_file(config_file()), ProxyManager::nginx_config(ProxyManager::load_routes()));
  // The reply had spaces and a newline around it; docker's text is trimmed before it goes into the
  // message.
  EXPECT_EQ(error_of([&] { ProxyManager::register_project(shop_); }), "Failed to start local proxy: pull access denied");

  // The router still reports "false" here, so the connect error must come before the second
  // running check.
  fakes_.on("docker", {"network", "connect"}, {.err = "network harvoke-my-shop-net not found\n", .exit_code = 1}, 1);
  EXPECT_EQ(error_of([&] { ProxyManager::register_project(shop_); }),
            "Failed to connect proxy to project network: network harvoke-my-shop-net not found");
}

TEST_F(ProxyTest, ReloadFailure) {
  fakes_.on("docker", kRouterRunning, {.out = "true\n"});
  // The router runs and the network is joined, so the failure belongs to the last step alone, and
  // nginx's own text reaches the user.
  fakes_.on("docker", kReload, {.err = "nginx: [emerg] unknown directive\n", .exit_code = 1});
  EXPECT_EQ(error_of([&] { ProxyManager::register_project(shop_); }), "Failed to reload proxy: nginx: [emerg] unknown directive");
}

TEST_F(ProxyTest, OnlyAValidLocalDomainIsRouted) {
  // The domain is written into nginx.conf as the server_name, where the semicolon and line break
  // would end that directive and begin another.
  shop_.domain = "shop.test;\n    server_name evil";
  // error_of() gives "(no error)" when nothing was thrown, so this asks for some error without
  // fixing its wording.
  EXPECT_NE(error_of([&] { ProxyManager::register_project(shop_); }), "(no error)");
  // The check runs before the first docker call and before the table is saved, so a refused domain
  // leaves nothing behind.
  EXPECT_TRUE(fakes_.calls().empty());
  EXPECT_FALSE(std::filesystem::exists(routes_file()));
}

}  // namespace
}  // namespace harvoke::proxy
