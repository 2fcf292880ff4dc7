// The local router: one shared nginx container, "harvoke-router" on 127.0.0.1:80, that passes
// each request by its Host name to the app container of the project owning that domain. Its
// table of routes and the nginx configuration rendered from it live in the data folder.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "models.h"

namespace harvoke::proxy {

// Domain to upstream ("{app container}:{port inside it}").
using Routes = std::map<std::string, std::string>;

inline constexpr const char* kRouterContainer = "harvoke-router";

class ProxyManager {
 public:
  // Routes the project's domain to its app container and makes sure the router runs, is
  // attached to the project's network and has reloaded. A router it has to create joins the
  // network of every routed project. Throws Error.
  static void register_project(const models::Project& project);
  // Drops the domain's route; the router is reloaded, or removed with the last route. Throws Error.
  static void unregister(const std::string& domain);
  // The router leaves the network, so that it can be removed; a router that is not there or not
  // joined to it has nothing to leave. Never fails.
  static void leave_network(const std::string& network);

  // "{data folder}/harvoke/router" ("/tmp/harvoke/router" without a data folder).
  static std::filesystem::path router_dir();
  // routes.json; anything but a JSON object of texts reads as no routes.
  static Routes load_routes();
  // Throws Error.
  static void save_routes(const Routes& routes);
  // Writes nginx.conf for the routes. Throws Error.
  static void write_nginx_config(const Routes& routes);
  // Has a running router load its configuration again. Throws Error.
  static void reload_router();

  // The text of nginx.conf for the routes.
  static std::string nginx_config(const Routes& routes);
};

}  // namespace harvoke::proxy
