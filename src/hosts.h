// /etc/hosts entries for project domains. Reading needs no rights; every change is one small
// shell script run behind the administrator prompt. Every call reads the file again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "models.h"

namespace harvoke::hosts {

// The hosts file every operation reads and changes: /etc/hosts unless a test set another.
std::filesystem::path hosts_file();
// Points every operation at `path`; none restores /etc/hosts.
void set_hosts_file(std::optional<std::filesystem::path> path);

class HostsManager {
 public:
  // Whether some line's first host name is exactly `domain` (aliases and comments do not
  // count); false when the file cannot be read.
  static bool has_entry(const std::string& domain);
  static models::HostsStatus status(const std::string& domain);

  // Appends "{ip}\t{domain}\t# Harvoke" behind the administrator prompt. `ip` is an address
  // literal chosen by the calling code. Success and `configured` are read back from the file.
  static models::HostsActionResult add_entry(const std::string& domain, const std::string& ip);
  // The setup step "Configure /etc/hosts": adds the 127.0.0.1 entry, throwing Error with the
  // outcome's message when it could not.
  static void require_entry(const std::string& domain);
  // Removes every line whose first host name is `domain`; lines naming localhost always stay.
  static models::HostsActionResult remove_entry(const std::string& domain);
  // Removes the lines of every local domain the project is known under: its domain, its slug
  // under ".local", the hosts of APP_URL and ASSET_URL in its .env, and the host of its url.
  static models::HostsActionResult remove_project_hosts(const models::Project& project);

  // "http://{domain}" when the project uses hosts entries and its domain is listed, else
  // "http://localhost:{port}".
  static std::string project_url(const models::Project& project, uint16_t port);
};

}  // namespace harvoke::hosts
