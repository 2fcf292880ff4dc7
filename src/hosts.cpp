#include "hosts.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <string_view>
#include <vector>

#include "digest.h"
#include "env_file.h"
#include "files.h"
#include "hosts_lines.h"
#include "platform.h"
#include "scanner.h"
#include "text.h"

namespace harvoke::hosts {

namespace {

const char* const kInvalidDomain = "Invalid domain name. Use a local dev domain such as .local or .test.";
const char* const kCouldNotRead = "Could not read /etc/hosts.";
const char* const kContentChanged =
    "The new /etc/hosts content was changed or replaced by another program before it could be installed; "
    "/etc/hosts was not changed.";
// An awk program that succeeds when the first host name of some line that is neither blank nor
// a comment is exactly `domain`; aliases and longer names do not count.
const char* const kFirstHostIsDomain =
    "BEGIN { FS = \"[ \\t\\r\\v\\f]+\" } "
    "{ sub(/^[ \\t\\r\\v\\f]+/, \"\"); "
    "if ($0 != \"\" && substr($0, 1, 1) != \"#\" && $2 == domain) { found = 1; exit } } "
    "END { exit !found }";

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

// The new content in a file of the user's own, for the administrator script to copy: an
// argument could not carry a large hosts file (Linux caps one at 128 KiB). Removed with the object.
class ContentFile {
 public:
  explicit ContentFile(const std::string& content) {
    std::string pattern = (std::filesystem::temp_directory_path() / "harvoke-hosts-XXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) throw Error(std::system_category().message(errno));
    ::close(fd);
    path_ = pattern;
    try {
      files::write(path_, content);
    } catch (...) {
      std::filesystem::remove(path_);
      throw;
    }
  }
  ~ContentFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  ContentFile(const ContentFile&) = delete;
  ContentFile& operator=(const ContentFile&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Copies at most LIMIT bytes of the file FROM into the file TO (both arguments), failing for
// anything but a regular file: a link is never followed and a FIFO never waited on.
const char* const kCopyRegularFile =
    "use Fcntl; my ($from, $to, $left) = @ARGV; my $in;"
    " sysopen($in, $from, O_RDONLY | O_NOFOLLOW | O_NONBLOCK) && -f $in or exit 1;"
    " open(my $out, '>:raw', $to) or exit 1;"
    " while ($left > 0) { my $n = sysread($in, my $chunk, $left < 65536 ? $left : 65536);"
    " defined $n or exit 1; last if $n == 0; print {$out} $chunk or exit 1; $left -= $n }"
    " close $out or exit 1";

// Replaces the whole file with exactly `content`, or leaves it untouched. The bytes never meet
// the shell's quoting: they wait in a file of the user, which any program of the user may swap
// while the password prompt is open. Root therefore copies that file into a file only root
// can write, beside the hosts file, checks the copy against the digest of the bytes decided
// here, and renames it over the hosts file. Where the hosts file cannot be renamed over (a
// link, a bind mount) it is written in place, and the copy stays when that fails.
std::optional<std::string> write_hosts_as_admin(const std::string& content) {
  std::optional<ContentFile> source;
  std::string digest;
  try {
    source.emplace(content);
    digest = digest::sha256_hex(content);
  } catch (const std::exception& error) {
    return "Could not prepare the new /etc/hosts: " + as_error(error).message();
  }
  const std::string script = text::format(
      "src={} hosts={} want={}; new=$(mktemp \"$hosts.harvoke.XXXXXX\") || exit 1; trap 'rm -f \"$new\"' EXIT; "
      "if ! perl -e {} \"$src\" \"$new\" {} || "
      "[ \"$({ sha256sum || shasum -a 256; } < \"$new\" 2>/dev/null | cut -c 1-64)\" != \"$want\" ]; then "
      "echo {} >&2; exit 1; fi; "
      "mode=$(stat -L -c %a \"$hosts\" 2>/dev/null || stat -L -f %Lp \"$hosts\" 2>/dev/null); "
      "chmod \"${mode:-644}\" \"$new\" || exit 1; "
      "[ ! -L \"$hosts\" ] && perl -e 'rename($ARGV[0], $ARGV[1]) or exit 1' \"$new\" \"$hosts\" && exit 0; "
      "{ cat \"$new\" > \"$hosts\"; } 2>/dev/null && cmp -s \"$new\" \"$hosts\" && exit 0; "
      "trap - EXIT; echo \"Could not write /etc/hosts; its new content is kept in $new.\" >&2; exit 1",
      {text::shell_quote(source->path().string()), text::shell_quote(hosts_file().string()),
       text::shell_quote(digest), text::shell_quote(kCopyRegularFile), std::to_string(content.size() + 1),
       text::shell_quote(kContentChanged)});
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
    if (const auto url = env_file::project_value(project.path, key)) {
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

  // The search is a second guard against a line added meanwhile, by the same line model as
  // has_entry; a file that does not end in a line break gets one first, so the new line never
  // joins the last one.
  const std::string file = text::shell_quote(hosts_file().string());
  const std::string script = text::format(
      "awk -v domain={} {} {} 2>/dev/null || { if [ -s {} ] && [ -n \"$(tail -c 1 {})\" ]; then echo >> {}; fi; "
      "echo {} >> {}; }",
      {text::shell_quote(domain), text::shell_quote(kFirstHostIsDomain), file, file, file, file,
       text::shell_quote(ip + "\t" + domain + "\t# Harvoke"), file});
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
