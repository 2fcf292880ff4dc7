#include "hosts.h"

#include <algorithm>
#include <mutex>
#include <string_view>
#include <vector>

#include "files.h"
#include "hosts_lines.h"
#include "platform.h"
#include "scanner.h"
#include "text.h"

namespace harvoke::hosts {

namespace {

const char* const kInvalidDomain = "Invalid domain name. Use a local dev domain such as .local or .test.";
const char* const kCouldNotRead = "Could not read /etc/hosts.";

std::mutex& override_mutex() {
  static std::mutex instance;
  return instance;
}

std::optional<std::filesystem::path>& hosts_file_override() {
  static std::optional<std::filesystem::path> instance;
  return instance;
}

std::optional<std::string> read_hosts() {
  try {
    return files::read_text(hosts_file());
  } catch (const Error&) {
    return std::nullopt;
  }
}

// What may reach a privileged shell script: 1 to 253 bytes of ASCII letters, digits, '-' and
// '.', and a local development name.
bool is_valid_domain(std::string_view domain) {
  if (domain.empty() || domain.size() > 253) return false;
  const bool plain = std::all_of(domain.begin(), domain.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
  });
  return plain && scanner::is_local_dev_domain(domain);
}

bool is_removable_domain(std::string_view domain) {
  return is_valid_domain(domain) && !hosts_lines::is_localhost(domain);
}

// Runs the script behind the administrator prompt; none when it ran and succeeded.
std::optional<std::string> run_as_admin(const std::string& script) {
  try {
    const auto output = platform::run_as_admin(script);
    if (output.success()) return std::nullopt;
    std::string error = output.stderr_text();
    if (error.empty()) return "Permission denied or operation cancelled.";
    return error;
  } catch (const process::StartError& error) {
    return "Could not request admin access: " + error.reason();
  }
}

std::string hex_encode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const unsigned char byte : bytes) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0x0f];
  }
  return hex;
}

// Replaces the whole file. The bytes travel as hexadecimal, so none of them meets the shell's
// quoting; they land in a temporary file first, and the hosts file is only overwritten (in
// place, keeping its owner and mode) once that file was written completely.
std::optional<std::string> write_hosts_as_admin(const std::string& content) {
  const std::string file = hosts_file().string();
  const std::string script = text::format(
      "tmp=$(mktemp {}) || exit 1; "
      "if printf '%s' '{}' | xxd -r -p > \"$tmp\"; then cat \"$tmp\" > {}; status=$?; else status=1; fi; "
      "rm -f \"$tmp\"; exit $status",
      {text::shell_quote(file + ".harvoke.XXXXXX"), hex_encode(content), text::shell_quote(file)});
  return run_as_admin(script);
}

// Appends the candidate when it is a local domain that may be removed and not yet listed.
void push_domain(std::vector<std::string>& domains, const std::string& candidate) {
  if (candidate.empty() || !is_removable_domain(candidate)) return;
  if (std::find(domains.begin(), domains.end(), candidate) != domains.end()) return;
  domains.push_back(candidate);
}

std::vector<std::string> project_domains(const models::Project& project) {
  std::vector<std::string> domains;
  push_domain(domains, project.domain);
  push_domain(domains, scanner::slugify(project.name) + ".local");
  for (const char* key : {"APP_URL", "ASSET_URL"}) {
    if (const auto url = scanner::env_file_value(project.path, key)) {
      push_domain(domains, scanner::domain_from_app_url(*url).value_or(""));
    }
  }
  if (project.url) push_domain(domains, scanner::domain_from_app_url(*project.url).value_or(""));
  return domains;
}

}  // namespace

std::filesystem::path hosts_file() {
  const std::lock_guard lock(override_mutex());
  return hosts_file_override().value_or("/etc/hosts");
}

void set_hosts_file(std::optional<std::filesystem::path> path) {
  const std::lock_guard lock(override_mutex());
  hosts_file_override() = std::move(path);
}

bool HostsManager::has_entry(const std::string& domain) {
  const auto content = read_hosts();
  return content && hosts_lines::lists(*content, domain);
}

models::HostsStatus HostsManager::status(const std::string& domain) {
  return {domain, has_entry(domain), "127.0.0.1", true};
}

models::HostsActionResult HostsManager::add_entry(const std::string& domain, const std::string& ip) {
  if (!is_valid_domain(domain)) return {false, false, kInvalidDomain};
  if (has_entry(domain)) return {true, true, domain + " is already in /etc/hosts."};

  // The search is a second guard against a line added meanwhile; a file that does not end in
  // a line break gets one first, so the new line never joins the last one.
  const std::string file = text::shell_quote(hosts_file().string());
  const std::string script = text::format(
      "grep -Fq {} {} 2>/dev/null || { if [ -s {} ] && [ -n \"$(tail -c 1 {})\" ]; then echo >> {}; fi; "
      "echo {} >> {}; }",
      {text::shell_quote(" " + domain), file, file, file, file, text::shell_quote(ip + "\t" + domain + "\t# Harvoke"),
       file});
  const auto error = run_as_admin(script);

  // The file as it is now decides, not the script's exit alone.
  if (has_entry(domain)) return {true, true, "Added " + domain + " \u2192 " + ip + " in /etc/hosts."};
  return {false, false, error.value_or("Could not add " + domain + " to /etc/hosts.")};
}

void HostsManager::require_entry(const std::string& domain) {
  const auto result = add_entry(domain, "127.0.0.1");
  if (!result.success) throw Error(result.message);
}

models::HostsActionResult HostsManager::remove_entry(const std::string& domain) {
  if (!is_removable_domain(domain)) return {false, false, kInvalidDomain};
  const auto content = read_hosts();
  if (!content) return {false, has_entry(domain), kCouldNotRead};
  const auto rewritten = hosts_lines::without_lines_for(*content, {domain});
  if (!rewritten) return {true, false, domain + " was not in /etc/hosts."};
  if (const auto error = write_hosts_as_admin(*rewritten)) return {false, has_entry(domain), *error};
  return {true, has_entry(domain), "Removed " + domain + " from /etc/hosts."};
}

models::HostsActionResult HostsManager::remove_project_hosts(const models::Project& project) {
  const auto listed = [&] { return has_entry(project.domain); };
  if (!project.use_hosts) return {true, listed(), "Hosts management disabled for this project."};
  const auto content = read_hosts();
  if (!content) return {false, listed(), kCouldNotRead};
  const auto rewritten = hosts_lines::without_lines_for(*content, project_domains(project));
  if (!rewritten) return {true, listed(), "No hosts entries found for " + project.name + "."};
  if (const auto error = write_hosts_as_admin(*rewritten)) return {false, listed(), *error};
  return {true, listed(), "Removed hosts entries for " + project.name + "."};
}

std::string HostsManager::project_url(const models::Project& project, uint16_t port) {
  if (project.use_hosts && has_entry(project.domain)) return "http://" + project.domain;
  return "http://localhost:" + std::to_string(port);
}

}  // namespace harvoke::hosts
