// The docker command-line wrapper: one docker run per operation, the names of everything a
// project owns in the engine, the project network and service containers, and port waits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.h"
#include "models.h"
#include "process.h"

namespace harvoke::docker {

// Variables added to the docker process's own environment: how secrets reach a container
// ("-e NAME" copies NAME from there) without standing in an argument list.
using EnvVars = std::vector<std::pair<std::string, std::string>>;

// No engine answered docker (its daemon, or Colima's, is not running). The message is docker's
// own, which the interface knows; it is never read as a missing or stopped container.
class EngineUnreachable : public Error {
 public:
  using Error::Error;
};

// Whether docker's error text says that no engine answered it.
bool engine_unreachable(std::string_view docker_error);

class DockerManager {
 public:
  // The container engine's part of the runtime status.
  static models::DockerStatus check();
  // Runs docker with the arguments, whatever its exit status. Throws Error
  // "Failed to run docker {args}: {reason}" when docker cannot be started, each argument longer
  // than 80 bytes cut to its start ("Argument list too long" is such a reason).
  static process::Output run(const std::vector<std::string>& args, const EnvVars& env = {});
  // The same with `input` on docker's standard input: with "exec -i", text of any length reaches
  // the process in the container there, outside the argument list.
  static process::Output run(const std::vector<std::string>& args, const process::Input& input,
                             const EnvVars& env = {});
  // The trimmed standard output of a successful run; else EngineUnreachable in docker's words when
  // no engine answered, or Error "docker {args} failed: {stderr}".
  static std::string run_success(const std::vector<std::string>& args, const EnvVars& env = {});
  static process::Output exec(const std::string& container, const std::vector<std::string>& args);
  static process::Output exec_as_root(const std::string& container, const std::vector<std::string>& args);

  // The project's stored prefix ("harvoke-my-shop"); every engine object of the project is named
  // from it. A record never stored gets the prefix it would get if created now, which throws
  // Error naming the project when nothing of its name is left for Docker.
  static std::string prefix(const models::Project& project);
  static std::string network_name(const models::Project& project);
  // Whether `name` is made of the prefix, "-" and one of a project's container roles ("app",
  // "db", "queue-2", ...): the exact match that keeps every other project out.
  static bool is_project_container(std::string_view prefix, std::string_view name);

  // Whether the container exists, and whether it runs; false when docker cannot be run. Both
  // throw EngineUnreachable when no engine answers: that tells nothing of the container.
  static bool container_exists(const std::string& name);
  static bool container_running(const std::string& name);
  // The host port the engine published for `port`; Error "Port {} is not published on {}. ..."
  // (EngineUnreachable when no engine answers).
  static uint16_t container_host_port(const std::string& name, uint16_t port);
  // The ports the app container serves on: a JavaScript project's dev server, a Laravel app.
  static constexpr uint16_t kDevServerPort = 5173;
  static constexpr uint16_t kLaravelAppPort = 8080;
  static uint16_t app_container_port(const models::Project& project);
  // The "-p" value that publishes `container_port` on 127.0.0.1 at a fixed host port: the kept
  // one, else one that is free now (the engine's choice only when none can be found). Fixed, so
  // an engine restart binds it again instead of giving it to whichever container whose port the
  // engine chooses comes back first.
  static std::string loopback_publish(std::optional<uint16_t> host_port, uint16_t container_port);
  // A port of 127.0.0.1 that nothing listens on now, as the system hands one out; none when no
  // socket can be bound.
  static std::optional<uint16_t> free_loopback_port();
  static uint16_t app_host_port(const models::Project& project);
  // The container's last 100 output lines, of both its streams in the order written, or why
  // they could not be read; never fails.
  static std::string container_logs_tail(const std::string& name);
  // The project's containers (is_project_container), so no other project (nor the router) is
  // ever listed. Throws Error "docker ps ... failed: {stderr}" when docker cannot answer (the
  // engine is gone, say): that is no empty list.
  static std::vector<models::ContainerInfo> list_project_containers(const models::Project& project);
  // Every container whose name holds "harvoke-", in one listing for all projects (the router
  // too: project_containers picks each project's own); fails as list_project_containers does.
  static std::vector<models::ContainerInfo> list_harvoke_containers();
  // The containers of `all` that belong to the project, in their listed order.
  static std::vector<models::ContainerInfo> project_containers(const models::Project& project,
                                                               const std::vector<models::ContainerInfo>& all);
  // How docker has been restarting the container (its restart policy after a crash): whether
  // it is now, and how often it has; neither when it cannot be inspected.
  struct Restarts {
    bool restarting = false;
    uint32_t count = 0;
  };
  static Restarts container_restarts(const std::string& name);
  static bool container_process_running(const std::string& name, const std::string& pattern);
  // The second half of container_process_running, for a caller that has just seen the
  // container run: whether a process matching `pattern` shows in its process list.
  static bool process_running_in(const std::string& name, const std::string& pattern);

  static void ensure_network(const models::Project& project);
  // Each starts its container afresh, on the project's volume for its data, and answers its
  // name; the broker's start waits until it accepts connections.
  static std::string start_database(const models::Project& project);
  static std::string start_redis(const models::Project& project);
  static std::string start_rabbitmq(const models::Project& project);
  // Stops and removes the container when it exists; fails only with EngineUnreachable.
  static void stop_container(const std::string& name);
  // Removes every listed container; the volumes stay. Throws what the listing throws: a stop
  // that cannot tell what runs fails rather than pretend nothing did.
  static void remove_containers(const models::Project& project);
  // Removes the project's network; answers docker's reason when it is still there (a container
  // still joined to it), none when it is gone.
  static std::optional<std::string> remove_network(const models::Project& project);
  // Waits until `port` answers at the container's own address (where a published port leads),
  // copying its output to the environment log: `attempts` seconds, each checking the container
  // once and probing the port four times. Ends at once when the container stops, is being
  // restarted or has restarted since the wait began, or when the port answers only on loopback
  // inside the container. A wait that times out names the other ports the container listens on.
  static void wait_for_port(const std::string& name, uint16_t port, uint32_t attempts);
  // Waits the same way until the broker in the container accepts connections.
  static void wait_for_broker(const std::string& name, uint32_t attempts);
  // Removes the volumes of the project's cache/queue server and broker; never fails.
  static void remove_service_volumes(const models::Project& project);
  // Copies the container's output lines past `cursor` to the environment log; never fails.
  static void append_container_logs_to_env_log(const std::string& name, std::size_t& cursor);

 private:
  // The wait of wait_for_port for any readiness: `probe_at` gives the script that succeeds once
  // the container is ready, from the container's own address (none when it has none); it runs
  // `probes_per_attempt` times an attempt's second; `what` follows the container's name in the
  // messages. False when the attempts ran out.
  static bool wait_until_ready(const std::string& name,
                               const std::function<std::string(const std::optional<std::string>&)>& probe_at,
                               int probes_per_attempt, const std::string& what, uint32_t attempts);
};

// The project's stored database name; as prefix, for a record never stored.
std::string db_name(const models::Project& project);

}  // namespace harvoke::docker
