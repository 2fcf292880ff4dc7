// Reading a project folder: the proposal of the new-project wizard, .env and config lookups,
// the project slug and the local-domain rules.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "models.h"

namespace harvoke::scanner {

// ---- Folder scan (scanner.cpp) ----

// Proposes stack, versions, package manager, dev command, services and a domain for the folder.
// What cannot be settled becomes a warning. Throws Error only for a path that is no folder, a
// Laravel folder without a readable .env or .env.example, and an unreadable or broken
// composer.json (the error names the file).
models::ProjectScan scan_project(const std::string& path);

// The default of `'key' => env('NAME', 'default')` in config/{file}.php (invalid UTF-8 replaced);
// none when absent.
std::optional<std::string> read_config_driver(const std::string& project_path, std::string_view file,
                                              std::string_view key);

// ---- Slug and local domains (scanner_domain.cpp) ----

// Unicode lower case; every character that is neither alphabetic nor a number becomes one '-';
// '-' trimmed from both ends. May be empty. Containers, volumes and databases are named from it.
std::string slugify(std::string_view name);

// Trimmed, Unicode lower case, trailing dots removed.
std::string normalize_domain(std::string_view input);

// The host of an APP_URL value (quotes, an http(s) scheme in any letter case, port and path
// removed; the host's letter case kept). A bracketed IPv6 address keeps its brackets.
std::optional<std::string> domain_from_app_url(std::string_view url);

// localhost, 127.0.0.1, [::1] or 0.0.0.0, in any letter case and with trailing dots.
bool is_loopback_host(std::string_view host);

// "localhost" or a name under .local, .test, .localhost, .invalid, .example or .internal.
bool is_local_dev_domain(std::string_view input);

// The normalized domain when it is a valid local development name; otherwise throws Error with
// the message shown to the user ("Enter a domain name.", "Domain is too long.", ...).
std::string validate_local_dev_domain(std::string_view input);

}  // namespace harvoke::scanner
