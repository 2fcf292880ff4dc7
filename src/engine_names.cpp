#include "engine_names.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "error.h"
#include "project_services.h"
#include "scanner.h"
#include "text.h"

namespace harvoke::engine_names {

namespace {

bool continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// `name` cut to `max_bytes` with `separator` and the hash of `seed` at its end; the cut never
// splits a UTF-8 character and drops the separators it leaves at the end.
std::string with_hash(std::string_view name, std::size_t max_bytes, char separator, std::string_view seed) {
  const std::string hash = short_hash(seed);
  std::size_t keep = std::min(name.size(), max_bytes - 1 - hash.size());
  while (keep > 0 && keep < name.size() && continuation_byte(name[keep])) --keep;
  std::string_view head = name.substr(0, keep);
  while (!head.empty() && (head.back() == '-' || head.back() == '_')) head.remove_suffix(1);
  return std::string(head) + separator + hash;
}

std::string fitted(std::string name, std::size_t max_bytes, char separator, std::string_view slug) {
  return name.size() <= max_bytes ? name : with_hash(name, max_bytes, separator, slug);
}

std::string database_of_prefix(std::string_view prefix) {
  return text::replace_all(std::string(prefix.substr(kPrefixStart.size())), "-", "_");
}

// Whether the names other containers reach the project's containers by ("{prefix}-app" from the
// router, the database and cache containers from the app) all fit one DNS label.
bool resolved_names_fit(const models::Project& project, std::string_view prefix) {
  std::vector<std::string_view> roles = {"app"};
  if (project_services::uses_database_server(project)) roles.push_back("db");
  if (project_services::uses_redis(project)) roles.push_back("redis");
  if (project_services::uses_rabbitmq(project)) roles.push_back("rabbitmq");
  return std::all_of(roles.begin(), roles.end(),
                     [&](std::string_view role) { return prefix.size() + 1 + role.size() <= kMaxObjectNameBytes; });
}

// `database` as the project's database server has held it since it was created, or nothing when
// that server could never have created it (or the project has no database server).
std::optional<std::string> database_as_held(models::DatabaseType type, const std::string& database) {
  switch (type) {
    case models::DatabaseType::Postgresql: {
      std::size_t keep = std::min(database.size(), kMaxDatabaseBytes);
      while (keep < database.size() && continuation_byte(database[keep])) --keep;
      return database.substr(0, keep);
    }
    case models::DatabaseType::Mysql:
    case models::DatabaseType::Mariadb: {
      constexpr std::size_t kMaxCharacters = 64;
      const auto characters =
          std::count_if(database.begin(), database.end(), [](char c) { return !continuation_byte(c); });
      // A lead byte of four bytes starts a character beyond the Basic Multilingual Plane.
      const bool beyond_bmp = std::any_of(database.begin(), database.end(),
                                          [](char c) { return static_cast<unsigned char>(c) >= 0xF0; });
      if (static_cast<std::size_t>(characters) <= kMaxCharacters && !beyond_bmp) return database;
      return std::nullopt;
    }
    case models::DatabaseType::Sqlite:
    case models::DatabaseType::None:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::string ascii_slug(std::string_view project_name) {
  const std::string slug = scanner::slugify(project_name);
  const auto plain = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; };
  if (std::all_of(slug.begin(), slug.end(), plain)) return slug;
  // Every character left that Docker refuses takes the place of one '-', as in the slug.
  std::string name = text::to_ascii_lower(text::fold_to_ascii(slug));
  for (char& c : name) {
    if (!plain(c)) c = '-';
  }
  return std::string(text::trim_matches(name, '-'));
}

models::EngineNames for_new_project(std::string_view project_name) {
  const std::string ascii = ascii_slug(project_name);
  if (ascii.empty()) {
    throw Error(text::format("The project name \"{}\" has no letters or digits that Docker accepts in container names.",
                             {std::string(project_name)}));
  }
  const std::string prefix =
      fitted(std::string(kPrefixStart) + ascii, kMaxPrefixBytes, '-', scanner::slugify(project_name));
  return {prefix, database_of_prefix(prefix)};
}

models::EngineNames used_so_far(const models::Project& project) {
  const std::string slug = scanner::slugify(project.name);
  const std::string ascii = ascii_slug(project.name);
  const std::string used_prefix = std::string(kPrefixStart) + ascii;
  const std::string prefix = ascii.empty() ? std::string(kPrefixStart) + short_hash(project.name)
                             : resolved_names_fit(project, used_prefix)
                                 ? used_prefix
                                 : fitted(used_prefix, kMaxPrefixBytes, '-', slug);
  const std::string database = text::replace_all(slug, "-", "_");
  const auto held = database.empty() ? std::nullopt : database_as_held(project.database, database);
  return {prefix, held.value_or(database_of_prefix(prefix))};
}

std::string unused_name(const std::string& name, std::size_t max_bytes, char separator, std::string_view seed,
                        const std::set<std::string>& taken) {
  if (!taken.contains(name)) return name;
  for (std::size_t count = 0;; ++count) {
    const std::string numbered = count == 0 ? std::string(seed) : std::string(seed) + "#" + std::to_string(count);
    std::string candidate = with_hash(name, max_bytes, separator, numbered);
    if (!taken.contains(candidate)) return candidate;
  }
}

std::string short_hash(std::string_view text) {
  // 64-bit FNV-1a, folded to 32 bits.
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  const auto folded = static_cast<uint32_t>(hash ^ (hash >> 32));
  constexpr char kDigits[] = "0123456789abcdef";
  std::string out(8, '0');
  for (int i = 7; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kDigits[(folded >> (4 * (7 - i))) & 0xF];
  }
  return out;
}

}  // namespace harvoke::engine_names
