// The folder scan and the readers of a project's .env and config files.
#include "scanner.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "env_file.h"
#include "error.h"
#include "files.h"
#include "json_form.h"
#include "semver.h"
#include "stacks/javascript.h"
#include "text.h"

namespace harvoke::scanner {

namespace {

namespace fs = std::filesystem;
using models::CacheType;
using models::DatabaseType;
using models::QueueType;

icu::UnicodeString to_unicode(std::string_view value) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(value.data(), static_cast<int32_t>(value.size())));
}

// Group 1 of the first match of an ICU regular expression; none without a match.
std::optional<std::string> first_capture(const icu::UnicodeString& pattern, std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  icu::RegexMatcher matcher(pattern, 0, status);
  if (U_FAILURE(status)) return std::nullopt;
  const icu::UnicodeString input = to_unicode(text);
  matcher.reset(input);
  if (!matcher.find(status) || U_FAILURE(status)) return std::nullopt;
  const icu::UnicodeString group = matcher.group(1, status);
  if (U_FAILURE(status)) return std::nullopt;
  std::string out;
  group.toUTF8String(out);
  return out;
}

// The last component of the path. Empty components (repeated or trailing '/') and "." are
// skipped; there is none when nothing is left or the last one left is "..".
std::optional<std::string> last_component(std::string_view path) {
  std::optional<std::string> last;
  for (const auto& piece : text::split(path, '/')) {
    if (piece.empty() || piece == ".") continue;
    last = piece;
  }
  if (last == "..") return std::nullopt;
  return last;
}

std::string project_name(const std::string& path) {
  auto name = last_component(path);
  if (!name || !text::is_valid_utf8(*name)) return "project";
  return *name;
}

DatabaseType database_type_of(const std::string& driver) {
  if (driver.empty() || driver == "null" || driver == "none") return DatabaseType::None;
  if (driver == "mysql") return DatabaseType::Mysql;
  if (driver == "mariadb") return DatabaseType::Mariadb;
  if (driver == "sqlite") return DatabaseType::Sqlite;
  return DatabaseType::Postgresql;
}

CacheType cache_type_of(const std::string& driver) {
  if (driver == "database" || driver == "db") return CacheType::Database;
  if (driver == "file") return CacheType::File;
  if (driver == "none" || driver == "null" || driver == "array") return CacheType::None;
  if (driver == "valkey") return CacheType::Valkey;
  return CacheType::Redis;
}

QueueType queue_type_of(const std::string& driver) {
  if (driver == "database" || driver == "db") return QueueType::Database;
  if (driver == "rabbitmq" || driver == "amqp") return QueueType::Rabbitmq;
  if (driver == "sync" || driver == "none") return QueueType::None;
  return QueueType::Redis;
}

using EnvSettings = std::map<std::string, std::string>;

std::optional<std::string> env_value(const EnvSettings& env, const std::string& key) {
  if (const auto found = env.find(key); found != env.end()) return found->second;
  return std::nullopt;
}

// The .env of a Laravel project, else its .env.example; throws when neither can be read,
// naming the .env when there is one and no .env.example.
EnvSettings read_laravel_env(const fs::path& folder) {
  try {
    return env_file::read(folder / ".env");
  } catch (const Error&) {
    if (files::exists(folder / ".env") && !files::exists(folder / ".env.example")) throw;
    return env_file::read(folder / ".env.example");
  }
}

struct ComposerVersions {
  std::optional<std::string> php_constraint;
  std::optional<std::string> laravel;
};

// A string member of an object member of `document`; none when either is missing or of another type.
std::optional<std::string> string_in(const nlohmann::json& document, const char* section, const char* member) {
  const auto object = document.find(section);
  if (object == document.end() || !object->is_object()) return std::nullopt;
  const auto value = object->find(member);
  if (value == object->end() || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// Reading or parsing failures end the scan with an error naming composer.json.
ComposerVersions composer_versions(const fs::path& folder) {
  const nlohmann::json composer = json_form::parse_document_file(folder / "composer.json");
  ComposerVersions versions;
  versions.php_constraint = string_in(composer, "require", "php");
  auto constraint = string_in(composer, "require", "laravel/framework");
  if (!constraint) constraint = string_in(composer, "require-dev", "laravel/framework");
  if (constraint) versions.laravel = first_capture(u"(\\d+)", *constraint).value_or(*constraint);
  return versions;
}

// The PHP versions the wizard offers, 8.2 to 8.5, as minors of PHP 8, lowest first.
constexpr std::array<std::uint64_t, 4> kOfferedPhp8Minors = {2, 3, 4, 5};

std::string php8(std::uint64_t minor) { return "8." + std::to_string(minor); }

// The lowest offered version composer's constraint admits; else the constraint's first version
// as written, with a warning.
std::string php_version_for(const std::string& constraint, std::vector<std::string>& warnings) {
  for (const std::uint64_t minor : kOfferedPhp8Minors) {
    if (semver::admits_minor(constraint, 8, minor).value_or(false)) return php8(minor);
  }
  const std::string first = first_capture(u"(\\d+\\.\\d+)", constraint).value_or("8.4");
  std::vector<std::string> offered;
  for (const std::uint64_t minor : kOfferedPhp8Minors) offered.push_back(php8(minor));
  const std::string last = offered.back();
  offered.pop_back();
  warnings.push_back(text::format("composer.json requires PHP \"{}\", which none of {} and {} meets \u2014 using PHP {}",
                                  {constraint, text::join(offered, ", "), last, first}));
  return first;
}

// Laravel 10 still runs on PHP 8.2; everything else gets 8.4.
std::string default_php_version(const std::optional<std::string>& laravel_version) {
  if (laravel_version && laravel_version->substr(0, laravel_version->find('.')) == "10") return "8.2";
  return "8.4";
}

void apply_package_json(models::ProjectScan& scan) {
  // The scripts a dev command may run, also for the user to pick from when none is live.
  scan.scripts = stacks::javascript::script_names(scan.path);
  try {
    auto info = stacks::javascript::scan_package_json(scan.path);
    scan.node_version = std::move(info.node_version);
    scan.package_manager = std::move(info.package_manager);
    scan.dev_command = std::move(info.dev_command);
    scan.dev_tool = std::move(info.dev_tool);
    for (auto& warning : info.warnings) scan.warnings.push_back(std::move(warning));
  } catch (const Error& e) {
    scan.package_manager = stacks::javascript::package_manager_of(scan.path);
    scan.warnings.push_back((scan.is_laravel ? "Frontend scan: " : "JavaScript scan: ") + e.message());
  }
}

// The first source that has a value, Unicode lower-cased.
std::string driver_text(std::initializer_list<std::optional<std::string>> sources, std::string_view fallback) {
  for (const auto& source : sources) {
    if (source) return text::to_lower(*source);
  }
  return std::string(fallback);
}

}  // namespace

std::optional<std::string> read_config_driver(const std::string& project_path, std::string_view file,
                                              std::string_view key) {
  std::string content;
  try {
    content = files::read_lossy_text(fs::path(project_path) / "config" / (std::string(file) + ".php"));
  } catch (const Error&) {
    return std::nullopt;
  }
  // 'key' => env('NAME', 'default'): the key is matched literally, white space as Unicode defines it.
  const icu::UnicodeString pattern =
      u"'\\Q" + to_unicode(key) +
      u"\\E'\\p{White_Space}*=>\\p{White_Space}*env\\p{White_Space}*\\(\\p{White_Space}*'[^']+'"
      u"\\p{White_Space}*,\\p{White_Space}*'([^']+)'\\p{White_Space}*\\)";
  return first_capture(pattern, content);
}

models::ProjectScan scan_project(const std::string& path) {
  const fs::path folder(path);
  std::error_code error;
  if (!fs::is_directory(folder, error)) throw Error("Path does not exist or is not a directory");

  models::ProjectScan scan;
  scan.path = path;
  scan.name = project_name(path);
  scan.has_artisan = files::exists(folder / "artisan");
  scan.has_composer = files::exists(folder / "composer.json");
  const bool has_package_json = files::exists(folder / "package.json");
  scan.has_vite = stacks::javascript::glob_exists(path, "vite.config.*");
  scan.is_laravel = scan.has_artisan && scan.has_composer;

  EnvSettings env;
  if (scan.is_laravel) {
    env = read_laravel_env(folder);
  } else if (!has_package_json) {
    scan.warnings.push_back("Could not detect a supported stack (Laravel or JavaScript with package.json)");
    scan.warnings.push_back("Could not detect a Laravel project (missing artisan or composer.json)");
  }
  scan.stack = !scan.is_laravel && has_package_json ? models::ProjectStack::Javascript : models::ProjectStack::Laravel;

  if (scan.has_composer) {
    auto versions = composer_versions(folder);
    if (versions.php_constraint) scan.php_version = php_version_for(*versions.php_constraint, scan.warnings);
    scan.laravel_version = std::move(versions.laravel);
  }
  if (!scan.php_version) scan.php_version = default_php_version(scan.laravel_version);

  if (has_package_json) apply_package_json(scan);

  scan.database = database_type_of(
      driver_text({env_value(env, "DB_CONNECTION"), read_config_driver(path, "database", "default")}, "pgsql"));
  scan.cache = cache_type_of(driver_text({env_value(env, "CACHE_STORE"), env_value(env, "CACHE_DRIVER"),
                                          read_config_driver(path, "cache", "default")},
                                         "redis"));
  scan.queue = queue_type_of(
      driver_text({env_value(env, "QUEUE_CONNECTION"), read_config_driver(path, "queue", "default")}, "redis"));
  scan.session_driver = env_value(env, "SESSION_DRIVER");
  if (!scan.session_driver) scan.session_driver = read_config_driver(path, "session", "driver");

  scan.db_host = env_value(env, "DB_HOST");
  scan.db_port = env_value(env, "DB_PORT");
  scan.db_database = env_value(env, "DB_DATABASE");
  scan.db_username = env_value(env, "DB_USERNAME");
  scan.db_password = env_value(env, "DB_PASSWORD");
  scan.app_url = env_value(env, "APP_URL");

  if (scan.is_laravel) {
    if (!files::exists(folder / ".env")) {
      scan.warnings.push_back("No .env file found \u2014 will use .env.example as template");
    }
    const bool server_database = scan.database == DatabaseType::Postgresql ||
                                 scan.database == DatabaseType::Mysql || scan.database == DatabaseType::Mariadb;
    if (!scan.db_database && server_database) {
      scan.warnings.push_back("DB_DATABASE not set \u2014 will use project name as default");
    }
  }

  // A loopback APP_URL names no domain of the project's own: every such project would share it.
  std::optional<std::string> app_host;
  if (scan.app_url) app_host = domain_from_app_url(*scan.app_url);
  scan.suggested_domain = app_host && !is_loopback_host(*app_host) ? *app_host : slugify(scan.name) + ".local";
  return scan;
}

}  // namespace harvoke::scanner
