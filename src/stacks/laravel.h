// Laravel stack: how a Laravel project runs in containers. The app container and the commands
// run in it (laravel.cpp), the queue-worker containers (laravel_workers.cpp) and the setup
// that follows the start of the containers (laravel_setup.cpp). Nothing is kept between calls.
//
// Operations that "fail" throw Error; its message is the plain text shown to the user.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models.h"
#include "process.h"

namespace harvoke::stacks::laravel {

// ---- App container and commands in it (laravel.cpp) ----

// "{prefix}-app".
std::string app_container_name(const models::Project& project);

// (Re)creates the app container (a running one keeps its host port) and answers
// "{container}:{port}" with the host port docker published: the router's port 80 reaches the app
// only by its domain. Throws Error "Failed to start app container" (docker could not be
// started), "Failed to start app: {stderr}", "Failed to start app: no port of 127.0.0.1 is free",
// or the error of DockerManager::app_host_port.
std::string start_app(const models::Project& project);

// The app URL and asset URL the app container gets, whatever APP_URL .env holds: a live tunnel's
// public URL, else "http://{domain}" when the project uses hosts entries and its entry is there,
// else the localhost address of `app_port`, the app's published port. The asset URL is ASSET_URL
// of .env where the user set one (empty too), else the app URL.
std::pair<std::string, std::string> container_app_urls(const models::Project& project, uint16_t app_port);

// Appends "-e" arguments that point the application at the project's database, Redis and
// queue; the database password is passed by name and set only in the command's environment.
void append_runtime_env(process::Command& command, const models::Project& project);

// Runs `command` with sh in the project folder of the app container; nothing when that
// container does not exist. A migration with nothing to migrate and a key that is already set
// count as success. Throws Error "{command} failed: {output}".
void run_setup_command(const models::Project& project, const std::string& command);

// Standard output and error, each trimmed, joined by "\n" when both have text.
std::string command_output(const process::Output& output);

// The .env value of `key`, else of `fallback_key`, in lower case; none when neither is there.
std::optional<std::string> env_driver_value(const std::string& project_path, std::string_view key,
                                            std::string_view fallback_key);

// Installs the ftp and sockets PHP extensions as root; the installer's own failure is ignored.
void ensure_php_extensions(const std::string& app_container);

// Installs Node in the app container of a Laravel project that has a package.json, unless a
// `node` is already there. Throws Error "Node install failed: {output}".
void ensure_node_runtime(const models::Project& project, const std::string& app_container);

// ---- Queue-worker containers (laravel_workers.cpp) ----

// "{prefix}-queue-{number}", number counted from 1.
std::string worker_container_name(const models::Project& project, uint32_t number);
// "{prefix}-queue": the single worker of older releases, only ever removed.
std::string legacy_worker_container_name(const models::Project& project);

// Migrates, checks the queue tables the .env drivers need, and starts the configured workers.
void start_queue_workers(const models::Project& project);
// Replaces worker `number` with a new container. Throws Error "Failed to start queue worker {}: {}".
void spawn_queue_worker_container(const models::Project& project, uint32_t number);
// Waits until workers 1 to `count` run their queue:work process (20 passes, 2 seconds apart).
void wait_for_queue_workers(const models::Project& project, uint32_t count);
// Removes workers above the configured count and replaces configured ones whose process is
// not running; running ones are left alone.
void reconcile_queue_workers(const models::Project& project);
bool any_queue_workers_running(const models::Project& project);

// ---- Project files the containers write (laravel_files.cpp) ----

// The user the PHP images run as: www-data, uid 33 in their Debian base.
inline constexpr uint32_t kWebUserId = 33;

// Lets the app's user and the folder's owner both write where Laravel and Composer write: the
// project folder itself (Composer makes vendor/ and composer.lock there), .env, composer.lock,
// and storage/, bootstrap/cache/, database/ and vendor/ with everything below them. Nothing
// where the platform makes container writes the user's own.
void share_writable_paths(const models::Project& project);
// The same for .env alone, which a rewrite replaces with a new file.
void share_env_file(const models::Project& project);

// Gives what the containers made in the project (files of the app's user, or of root) back to
// the folder's owner, writable for them: run as root in the app container while it runs.
// Nothing where the platform makes container writes the user's own; never fails.
void hand_back_files(const models::Project& project);

// The SQLite database file Laravel opens, on the host: DB_DATABASE of .env when set (relative to
// the project folder, or absolute inside the container's project folder), else
// database/database.sqlite. None for ":memory:" or a path outside the project.
std::optional<std::filesystem::path> sqlite_database_file(const models::Project& project);

// Creates the SQLite database file empty when it is missing (Laravel up to 10 does not), and
// lets the app write it and make its journal beside it. Throws Error
// "Could not create the SQLite database {path}: {reason}", also when the file or a folder on
// its way is a link leading out of the project folder.
void ensure_sqlite_file(const models::Project& project);

// Whether .env has no APP_KEY, or an empty one: only then is a key generated.
bool app_key_missing(const models::Project& project);

// ---- Setup (laravel_setup.cpp) ----

// The outcome of a setup: every step done, or the "Failed at {step}: {text}" that ended it.
struct SetupOutcome {
  std::vector<models::WorkflowStep> steps;  // empty when the setup failed
  std::optional<std::string> failure;
  // Why the hosts entry could not be added: the environment runs all the same, under its
  // localhost address.
  std::optional<std::string> hosts_problem = std::nullopt;
};

// Runs `action` as the step `name` and records it ("done", or "error" with the error's
// top-level message). Answers the "Failed at {name}: {text}" that ends the setup when it failed;
// process::Cancelled goes on to the caller.
std::optional<std::string> push_step(std::vector<models::WorkflowStep>& steps, const std::string& name,
                                     const std::function<void()>& action);

// The setup step "Configure /etc/hosts": adds the project's 127.0.0.1 entry. An entry that
// cannot be added (no administrator prompt, a refused one) ends nothing: the step is recorded as
// "error" and the reason answered.
std::optional<std::string> push_hosts_step(std::vector<models::WorkflowStep>& steps, const models::Project& project);

// Adds the hosts entry first, when `configure_hosts` allows it and the project uses one (an
// entry that cannot be added is answered as `hosts_problem`), so that APP_URL follows what the
// start ends with. Then provisions the database and rewrites .env (database servers only;
// `app_port`, the app's published port, goes into the localhost APP_URL), re-creates the app
// when .env was rewritten or its address changed with the hosts entry, waits for it, installs PHP extensions, runs Composer, the key generation and the migrations,
// installs Node for a frontend and starts the queue workers.
SetupOutcome setup(const models::Project& project, uint16_t app_port, bool configure_hosts);

}  // namespace harvoke::stacks::laravel
