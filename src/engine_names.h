// The names a project owns in the container engine. They are worked out once, when the project is
// created (or, for a project stored before names were stored, when the store is first opened),
// and kept with the project: a later change of how names fold never moves a project to new
// containers or an empty database.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>

#include "models.h"

namespace harvoke::engine_names {

inline constexpr std::string_view kPrefixStart = "harvoke-";

// What follows "{prefix}-" in the names of the containers a project can own (the bare "node" and
// "queue" are left by older releases); "queue-" takes a worker number too.
inline constexpr std::string_view kContainerRoles[] = {"app", "db", "redis", "rabbitmq", "node", "queue"};
// What follows "{prefix}-" in the project's network and volumes (the database's, the Node
// container's home).
inline constexpr std::string_view kOtherRoles[] = {"net", "db-data", "home"};
// What follows "{prefix}-" in the volumes of the cache/queue server and the message broker.
// Volumes are never host names, so these do not bound the prefix.
inline constexpr std::string_view kRedisVolumeRole = "redis-data";
inline constexpr std::string_view kRabbitmqVolumeRole = "rabbitmq-data";

// The longest text any engine object adds after "{prefix}-" ("rabbitmq", "queue-16").
constexpr std::size_t longest_role_bytes() {
  std::size_t digits = 0;
  for (std::size_t n = models::kMaxQueueWorkers; n > 0; n /= 10) ++digits;
  std::size_t longest = std::string_view("queue-").size() + digits;
  for (const auto role : kContainerRoles) longest = role.size() > longest ? role.size() : longest;
  for (const auto role : kOtherRoles) longest = role.size() > longest ? role.size() : longest;
  return longest;
}

// Containers find each other by name, and a resolver takes a name of one DNS label: 63 bytes.
inline constexpr std::size_t kMaxObjectNameBytes = 63;
inline constexpr std::size_t kMaxPrefixBytes = kMaxObjectNameBytes - 1 - longest_role_bytes();
// PostgreSQL keeps 63 bytes of an identifier, MySQL takes 64 characters.
inline constexpr std::size_t kMaxDatabaseBytes = 63;

// The project's slug with its letters folded to ASCII and every other character Docker refuses
// in object names written as "-", trimmed of "-": only [a-z0-9-]. May be empty.
std::string ascii_slug(std::string_view project_name);

// The names a project created now gets: "harvoke-" and its ascii_slug, and that slug with "_" for
// "-" as its database. A slug too long for the limits is cut and ends in a hash of the whole
// slug, so long names that differ only near the end stay apart. Throws Error naming the project
// when nothing of it is left for Docker.
models::EngineNames for_new_project(std::string_view project_name);

// The names a project stored before names were stored has used so far, wherever they worked:
// "harvoke-" and its ascii_slug while every container name the project resolves (its app and the
// service containers of its configuration) fits one DNS label; its slug with "_" for "-" as its
// database, as the server holds it (PostgreSQL keeps the first 63 bytes, cut between two
// characters; MySQL and MariaDB take up to 64 characters of the Basic Multilingual Plane). A name
// that could never have worked is made as for a new project: the prefix cut to the limits with a
// hash of the slug, the database from the prefix; a name with nothing left for Docker gets a
// prefix made of a hash. Reads the project's name and its database, cache
// and queue types. Never throws.
models::EngineNames used_so_far(const models::Project& project);

// `name` when `taken` does not hold it; else `name` cut to leave room for `separator` and a hash
// of `seed`, then of `seed` with a count, until it is free. Answers at most `max_bytes` bytes.
std::string unused_name(const std::string& name, std::size_t max_bytes, char separator, std::string_view seed,
                        const std::set<std::string>& taken);

// Eight hexadecimal digits of a hash of `text` that is the same in every build and on every machine.
std::string short_hash(std::string_view text);

}  // namespace harvoke::engine_names
