#include "proxy.h"

#include <exception>
#include <optional>

#include "docker.h"
#include "error.h"
#include "files.h"
#include "json_form.h"
#include "platform.h"
#include "scanner.h"
#include "text.h"

namespace harvoke::proxy {

namespace {

using docker::DockerManager;

constexpr const char* kNginxHead =
    "events { worker_connections 1024; }\n"
    "http {\n"
    "    include       /etc/nginx/mime.types;\n"
    "    default_type  application/octet-stream;\n"
    "    sendfile      on;\n"
    "    keepalive_timeout 65;\n";

// The upstream goes through a variable so nginx resolves the container name per request
// (Docker's name server, answers kept 30 s) and loads even while an app container is missing.
constexpr const char* kServerBlock =
    "\n"
    "    server {\n"
    "        listen 80;\n"
    "        server_name {};\n"
    "        resolver 127.0.0.11 valid=30s ipv6=off;\n"
    "        large_client_header_buffers 8 32k;\n"
    "{}"
    "        location / {\n"
    "            set $backend \"{}\";\n"
    "            proxy_pass http://$backend;\n"
    "            proxy_http_version 1.1;\n"
    "{}"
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

// What the upstream is told of the names the browser used: the server-level lines and the
// location-level headers of one server block.
struct NameHeaders {
  std::string server;
  std::string location;
};

// Dev servers with a host check (Vite, webpack-dev-server) refuse any name but localhost and
// addresses, so they are asked for localhost; the domain goes along as X-Forwarded-Host. Those
// that check the Origin too (Next.js's HMR socket) see the project's own address as
// http://localhost; any other Origin passes as it came, so their cross-site check still holds.
// Where the Origin becomes localhost, so does the forwarded host: Next.js refuses a Server
// Action whose Origin and X-Forwarded-Host differ.
NameHeaders name_headers(const std::string& domain, std::string_view upstream) {
  if (!upstream.ends_with(":" + std::to_string(DockerManager::kDevServerPort))) {
    return {"",
            "            proxy_set_header Host $host;\n"
            "            proxy_set_header X-Forwarded-Host $host;\n"};
  }
  return {text::format("        set $dev_origin $http_origin;\n"
                       "        set $dev_forwarded_host $host;\n"
                       "        if ($http_origin = \"http://{}\") {\n"
                       "            set $dev_origin \"http://localhost\";\n"
                       "            set $dev_forwarded_host \"localhost\";\n"
                       "        }\n",
                       {domain}),
          "            proxy_set_header Host localhost;\n"
          "            proxy_set_header Origin $dev_origin;\n"
          "            proxy_set_header X-Forwarded-Host $dev_forwarded_host;\n"};
}

// The default server: a name without a route (a stopped project's domain still in /etc/hosts, a
// mistyped one) gets its connection closed without an answer, never another project's app.
// nginx reads every request line with the default server's buffers, before the Host header
// picks a route: they are as large as a route's.
constexpr const char* kUnroutedBlock =
    "\n"
    "    server {\n"
    "        listen 80 default_server;\n"
    "        large_client_header_buffers 8 32k;\n"
    "        return 444;\n"
    "    }\n";

std::filesystem::path nginx_config_path() { return ProxyManager::router_dir() / "nginx.conf"; }

// Like every container of a started environment, the router comes back with the engine.
void start_router() {
  const auto output = DockerManager::run({"run", "-d", "--restart", "unless-stopped", "--name", kRouterContainer,
                                          "--label", "harvoke=true", "-p",
                                          "127.0.0.1:80:80", "-v",
                                          nginx_config_path().string() + ":/etc/nginx/nginx.conf:ro",
                                          "nginx:alpine"});
  if (output.success()) return;
  const std::string error = text::lossy_utf8(output.stderr_bytes);
  if (text::contains(error, "address already in use") || text::contains(error, "bind")) {
    throw Error("Port 80 is in use. Uninstall Laravel Herd with: npm run uninstall-herd");
  }
  throw Error("Failed to start local proxy: " + output.stderr_text());
}

void connect_router(const std::string& network) {
  const auto output = DockerManager::run({"network", "connect", network, kRouterContainer});
  if (output.success() || text::contains(text::lossy_utf8(output.stderr_bytes), "already exists")) return;
  throw Error("Failed to connect proxy to project network: " + output.stderr_text());
}

// The network of the project an upstream ("{prefix}-app:{port}") leads to; none for a route
// that does not have that form.
std::optional<std::string> upstream_network(std::string_view upstream) {
  const std::string_view container = upstream.substr(0, upstream.rfind(':'));
  if (!container.ends_with("-app")) return std::nullopt;
  return std::string(container.substr(0, container.size() - 4)) + "-net";
}

// A new router joins every routed project's network, so no other project's domain breaks when
// one project's start creates it.
void connect_other_routed_networks(const Routes& routes, const std::string& own_network) {
  for (const auto& [domain, upstream] : routes) {
    const auto network = upstream_network(upstream);
    if (!network || *network == own_network) continue;
    try {
      connect_router(*network);
    } catch (const Error&) {
      // That project's network is gone: its domain waits for its own next start.
    }
  }
}

}  // namespace

std::filesystem::path ProxyManager::router_dir() {
  return platform::data_dir().value_or("/tmp") / "harvoke" / "router";
}

Routes ProxyManager::load_routes() {
  try {
    const auto document = json_form::parse_document(files::read_text(router_dir() / "routes.json"));
    if (!document.is_object()) return {};
    Routes routes;
    for (const auto& [domain, upstream] : document.items()) {
      if (!upstream.is_string()) return {};
      routes[domain] = upstream.get<std::string>();
    }
    return routes;
  } catch (const std::exception&) {
    return {};
  }
}

void ProxyManager::save_routes(const Routes& routes) {
  files::create_folders(router_dir());
  files::replace(router_dir() / "routes.json", json_form::dump(Json(routes), 2));
}

std::string ProxyManager::nginx_config(const Routes& routes) {
  std::string config = kNginxHead;
  for (const auto& [domain, upstream] : routes) {
    const NameHeaders headers = name_headers(domain, upstream);
    config += text::format(kServerBlock, {domain, headers.server, upstream, headers.location});
  }
  return config + kUnroutedBlock + "}\n";
}

void ProxyManager::write_nginx_config(const Routes& routes) {
  files::create_folders(router_dir());
  // Written in place: the running router mounts this very file.
  files::write(nginx_config_path(), nginx_config(routes));
}

void ProxyManager::reload_router() {
  if (!DockerManager::container_running(kRouterContainer)) return;
  const auto output = DockerManager::exec(kRouterContainer, {"nginx", "-s", "reload"});
  if (!output.success()) throw Error("Failed to reload proxy: " + output.stderr_text());
}

void ProxyManager::register_project(const models::Project& project) {
  // The domain goes into nginx.conf as it is: only a valid local domain may.
  scanner::validate_local_dev_domain(project.domain);
  Routes routes = load_routes();
  routes[project.domain] =
      DockerManager::prefix(project) + "-app:" + std::to_string(DockerManager::app_container_port(project));
  save_routes(routes);
  write_nginx_config(routes);

  // A router that exists but has stopped is replaced, never started again.
  const std::string network = DockerManager::network_name(project);
  if (!DockerManager::container_running(kRouterContainer)) {
    DockerManager::stop_container(kRouterContainer);
    start_router();
    connect_other_routed_networks(routes, network);
  }
  connect_router(network);
  reload_router();
}

void ProxyManager::unregister(const std::string& domain) {
  Routes routes = load_routes();
  routes.erase(domain);
  save_routes(routes);
  if (routes.empty()) {
    DockerManager::stop_container(kRouterContainer);
    return;
  }
  write_nginx_config(routes);
  reload_router();
}

void ProxyManager::leave_network(const std::string& network) {
  try {
    DockerManager::run({"network", "disconnect", network, kRouterContainer});
  } catch (const Error&) {
    // No docker to ask: the network's removal says what is left.
  }
}

}  // namespace harvoke::proxy
