// The folder scan and the readers of a project's .env and config files.
#include "scanner.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "engine_names.h"
#include "env_file.h"
#include "error.h"
#include "files.h"
#include "json_form.h"
#include "php_proposal.h"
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

// The settings of one env file, which file that was, and whether it is UTF-8 text (a UTF-16
// file, say, reads as nothing Laravel would see).
struct EnvRead {
  EnvSettings settings;
  fs::path file;
  bool utf8_text = true;
};

// The env file `name` of the project folder, never read through a link out of the folder: such a
// link is refused with its own error rather than read as unreadable.
EnvRead read_env_in(const fs::path& folder, const char* name) {
  const fs::path file = folder / name;
  const std::string failure = "Could not read " + file.string();
  std::optional<std::string> bytes;
  try {
    bytes = files::read_bytes_in(folder, name);
  } catch (const files::OutsideFolder&) {
    throw;
  } catch (const Error& error) {
    throw error.context(failure);
  }
  if (!bytes) throw Error(std::system_category().message(ENOENT)).context(failure);
  const bool utf8_text = text::is_valid_utf8(*bytes) && bytes->find('\0') == std::string::npos;
  return {env_file::parse(text::lossy_utf8(*bytes)), file, utf8_text};
}

// The .env of a Laravel project, else its .env.example; throws when neither can be read,
// naming the .env when there is one and no .env.example.
EnvRead read_laravel_env(const fs::path& folder) {
  try {
    return read_env_in(folder, ".env");
  } catch (const files::OutsideFolder&) {
    throw;
  } catch (const Error&) {
    if (files::exists(folder / ".env") && !files::exists(folder / ".env.example")) throw;
    return read_env_in(folder, ".env.example");
  }
}

// A string member of an object member of `document`; none when either is missing or of another type.
std::optional<std::string> string_in(const nlohmann::json& document, const char* section, const char* member) {
  const auto object = document.find(section);
  if (object == document.end() || !object->is_object()) return std::nullopt;
  const auto value = object->find(member);
  if (value == object->end() || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// Laravel's major version as the laravel/framework constraint of require, else require-dev,
// names it; the constraint itself when it holds no digit.
std::optional<std::string> laravel_version_in(const nlohmann::json& composer) {
  auto constraint = string_in(composer, "require", "laravel/framework");
  if (!constraint) constraint = string_in(composer, "require-dev", "laravel/framework");
  if (!constraint) return std::nullopt;
  return first_capture(u"(\\d+)", *constraint).value_or(*constraint);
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

// The folder's name as one DNS label under .local, folded to ASCII as the engine names are. A
// name too long for a label is cut and ends in a hash of its whole slug, so long names that
// differ only near the end stay apart.
std::string slug_domain(const std::string& name) {
  constexpr std::size_t kMaxLabelBytes = 63;
  std::string label = engine_names::ascii_slug(name);
  if (label.empty()) label = "project";
  if (label.size() > kMaxLabelBytes) {
    const std::string hash = engine_names::short_hash(slugify(name));
    const std::string_view head = std::string_view(label).substr(0, kMaxLabelBytes - 1 - hash.size());
    label = std::string(text::trim_matches(head, '-')) + "-" + hash;
  }
  return label + ".local";
}

// APP_URL's host when the program accepts it as a local domain, normalized; else the slug
// domain. A loopback host names no domain of the project's own: every such project would share it.
std::string suggested_domain(const models::ProjectScan& scan) {
  const auto host = scan.app_url ? domain_from_app_url(*scan.app_url) : std::nullopt;
  if (host && !is_loopback_host(*host)) {
    try {
      return validate_local_dev_domain(*host);
    } catch (const Error&) {
      // A public name, an address or an unexpanded ${VARIABLE}: not a domain to propose.
    }
  }
  return slug_domain(scan.name);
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
    auto read = read_laravel_env(folder);
    if (!read.utf8_text) {
      scan.warnings.push_back(text::format("{} is not UTF-8 text \u2014 settings in it may be read wrong; save it as UTF-8",
                                           {read.file.string()}));
    }
    env = std::move(read.settings);
  } else if (!has_package_json) {
    scan.warnings.push_back("Could not detect a supported stack (Laravel or JavaScript with package.json)");
    scan.warnings.push_back("Could not detect a Laravel project (missing artisan or composer.json)");
  }
  scan.stack = !scan.is_laravel && has_package_json ? models::ProjectStack::Javascript : models::ProjectStack::Laravel;

  if (scan.has_composer) {
    // Reading or parsing failures end the scan with an error naming composer.json.
    const nlohmann::json composer = json_form::parse_document_file(folder / "composer.json");
    scan.laravel_version = laravel_version_in(composer);
    scan.php_version = php_proposal::propose(composer, folder, scan.warnings);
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

  scan.suggested_domain = suggested_domain(scan);
  return scan;
}

}  // namespace harvoke::scanner
