#include "expose.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>
#include <thread>

#include "docker.h"
#include "docker_install.h"
#include "environment.h"
#include "file_lock.h"
#include "files.h"
#include "install_log.h"
#include "platform.h"
#include "process.h"
#include "text.h"
#include "tunnels.h"

namespace harvoke::expose {

namespace {

using environment::EnvironmentManager;
using install_log::InstallLog;
using line_channel::LineChannel;
using tunnels::TunnelStore;

constexpr std::string_view kRegistrationMarker = "Registered tunnel connection";
// How often cloudflared's log file is looked at again while it has nothing new.
constexpr std::chrono::milliseconds kLogPoll{50};

// A record without an address belongs to a start still waiting for it: no tunnel yet.
bool tunnel_alive(const std::optional<tunnels::TunnelRecord>& record) {
  return record && !record->url.empty() && TunnelStore::is_tunnel_running(record->pid);
}

// A recorded pid may have been reused by another program since: only cloudflared is signalled.
void end_tunnel_process(const std::optional<tunnels::TunnelRecord>& record) {
  if (!record || !TunnelStore::is_tunnel_running(record->pid)) return;
  try {
    process::run({"kill", {"-TERM", std::to_string(record->pid)}, {}});
  } catch (const std::exception&) {
  }
}

// Hands each line cloudflared writes to its log file to the wait for the address, noting it in
// the install log, until the wait is over, or the process has ended and its last line was read.
void follow_log(const std::filesystem::path& log, const process::Child& child, LineChannel& lines) {
  std::ifstream file(log, std::ios::binary);
  std::array<char, 8192> buffer{};
  std::string pending;
  const auto hand_on = [&](std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::string decoded = text::lossy_utf8(line);
    InstallLog::append("[cloudflared] " + decoded);
    lines.send(decoded);
  };
  for (;;) {
    // Read after the check, so that the last lines of an ended process are never missed.
    const bool ended = child.try_wait().has_value();
    bool grew = false;
    while (file.read(buffer.data(), buffer.size()) || file.gcount() > 0) {
      grew = true;
      pending.append(buffer.data(), static_cast<size_t>(file.gcount()));
      size_t start = 0;
      for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n', start)) {
        hand_on(std::string_view(pending).substr(start, end - start));
        start = end + 1;
      }
      pending.erase(0, start);
    }
    file.clear();  // at the end for now: cloudflared may write more
    if (lines.receiver_left()) return;
    if (ended) {
      if (!pending.empty()) hand_on(pending);
      lines.close_sending();
      return;
    }
    if (!grew) std::this_thread::sleep_for(kLogPoll);
  }
}

// Ends a started tunnel process whose start failed, and drops its record without an address:
// nothing could use it, and it would outlive the program.
class PendingTunnel {
 public:
  PendingTunnel(const process::Child& child, std::string project_id)
      : child_(child), project_id_(std::move(project_id)) {}
  ~PendingTunnel() { end(); }
  PendingTunnel(const PendingTunnel&) = delete;
  PendingTunnel& operator=(const PendingTunnel&) = delete;

  void end() {
    if (!owned_) return;
    owned_ = false;
    child_.kill();
    child_.wait();
    TunnelStore::clear(project_id_);
  }
  void release() { owned_ = false; }

 private:
  const process::Child& child_;
  std::string project_id_;
  bool owned_ = true;
};

// No password and no expiry: quick tunnels have neither.
models::ExposeResult tunnel_result(std::string url) {
  models::ExposeResult result;
  result.url = std::move(url);
  result.provider = "cloudflared";
  return result;
}

// Serialises starting and stopping the project's tunnel across threads and both programs.
file_lock::FileLock tunnel_lock(const models::Project& project, file_lock::FileLock::Mode mode) {
  const auto file = TunnelStore::lock_path(project.id);
  return with_context("Could not lock " + file.string(), [&] { return file_lock::FileLock(file, mode); });
}

void ignore_failure(void (*operation)(const models::Project&), const models::Project& project) {
  try {
    operation(project);
  } catch (const std::exception&) {
    // The app keeps the address it has; the tunnel state is what counts here.
  }
}

// Drops the project's record of a gone tunnel and restores the app's local address, unless a
// start or stop of the project is in progress (it decides both) or a tunnel was recorded since.
void drop_dead_record(const models::Project& project) {
  std::optional<file_lock::FileLock> lock;
  try {
    lock.emplace(TunnelStore::lock_path(project.id), file_lock::FileLock::Mode::IfFree);
  } catch (const Error&) {
    // No lock file: no tunnel of the project can have been started.
  }
  if (lock && !lock->held()) return;
  const auto record = TunnelStore::record(project.id);
  if (tunnel_alive(record)) return;
  // A tunnel still without an address has lost the start that waited for it.
  end_tunnel_process(record);
  TunnelStore::clear(project.id);
  ignore_failure(environment::EnvironmentManager::restore_local_app_url, project);
}

}  // namespace

std::string ExposeManager::cloudflared_binary() {
  // cloudflared lives beside brew when Homebrew installed it.
  for (const auto& brew : docker_install::brew_locations()) {
    const auto candidate = brew.parent_path() / "cloudflared";
    std::error_code error;
    if (std::filesystem::exists(candidate, error)) return candidate.string();
  }
  if (auto found = docker_install::which("cloudflared")) return *found;
  throw Error("cloudflared not installed");
}

std::string ExposeManager::install_cloudflared() {
  try {
    return cloudflared_binary();
  } catch (const Error&) {
    // Not there yet: Homebrew installs it below.
  }
  const auto brew = docker_install::DockerInstall::find_brew();
  if (!brew) {
    throw Error(platform::kSetsUpHomebrew
                    ? "Homebrew is required to install cloudflared. Set up Homebrew in Harvoke first."
                    : "cloudflared is not installed. Put the cloudflared program on PATH, then try again.");
  }

  process::Output output;
  try {
    output = process::run({*brew, {"install", "cloudflared"}, {}});
  } catch (const process::StartError& error) {
    throw error.context("Failed to run brew install cloudflared");
  }
  if (!output.success()) {
    const std::string details = output.stdout_text();
    throw Error("brew install cloudflared failed: " + output.stderr_text() + (details.empty() ? "" : "\n" + details));
  }
  return with_context("cloudflared installed but binary not found in PATH", [] { return cloudflared_binary(); });
}

models::ExposeResult ExposeManager::expose(const models::Project& project, const models::ExposeOptions& /*options*/,
                                           const TunnelWaitLimits& limits) {
  // A second start of the project (a second window, the MCP server) waits here and then finds
  // this one's tunnel.
  const auto lock = tunnel_lock(project, file_lock::FileLock::Mode::Wait);
  const auto record = TunnelStore::record(project.id);
  if (tunnel_alive(record)) {
    EnvironmentManager::apply_app_url(project);
    return tunnel_result(record->url);
  }
  // A gone tunnel, or one still without an address whose start ended with its program.
  if (record) {
    end_tunnel_process(record);
    TunnelStore::clear(project.id);
  }

  const std::string cloudflared = cloudflared_binary();
  const std::string local_url = "http://127.0.0.1:" + std::to_string(docker::DockerManager::app_host_port(project));
  stop_locked(project);
  InstallLog::append("[expose] Starting cloudflared \u2192 " + local_url);

  const process::Command command{cloudflared,
                                 {"tunnel", "--no-autoupdate", "--protocol", "http2", "--http-host-header",
                                  project.domain, "--url", local_url},
                                 {}};
  // cloudflared writes to a file, never to pipes of this program: it would die of a closed pipe
  // at its next line once this program has ended, and the tunnel must outlive it.
  const auto log = TunnelStore::log_path(project.id);
  const auto child = with_context("Failed to start cloudflared at " + cloudflared, [&] {
    files::create_folders(log.parent_path());
    // A new file, not the old one emptied: an earlier tunnel still ending keeps writing into
    // its own, and its address can never be read as this one's.
    std::error_code error;
    std::filesystem::remove(log, error);
    if (error) throw Error(error.message());
    return process::spawn_to_file(command, log);
  });
  PendingTunnel pending{child, project.id};
  // Recorded before the wait: when this program ends during it, Stop and the next start-up still
  // find the process and end it.
  const auto pid = static_cast<uint32_t>(child.pid());
  TunnelStore::save(project.id, {pid, ""});
  auto lines = std::make_shared<LineChannel>();
  try {
    std::thread([log, child, lines] { follow_log(log, child, *lines); }).detach();
  } catch (const std::system_error&) {
    throw Error("failed to spawn thread");
  }

  std::string url;
  try {
    url = wait_for_tunnel_url(*lines, limits);
  } catch (const Error& error) {
    pending.end();
    InstallLog::append("[expose] Failed: " + error.message());
    throw;
  }

  if (child.try_wait()) throw Error("cloudflared exited before the tunnel became reachable");
  TunnelStore::save(project.id, {pid, url});
  // From here the record holds the tunnel and the process layer's reaper owns the process; the
  // tunnel outlives this call.
  pending.release();
  InstallLog::append(text::format("[expose] Tunnel ready: {} (pid {})", {url, std::to_string(pid)}));
  EnvironmentManager::apply_app_url(project);
  return tunnel_result(url);
}

std::string ExposeManager::wait_for_tunnel_url(LineChannel& lines, const TunnelWaitLimits& limits) {
  struct ReceiverGone {
    LineChannel& lines;
    ~ReceiverGone() { lines.close_receiving(); }
  } receiver_gone{lines};

  using Kind = LineChannel::Received::Kind;
  const auto deadline = std::chrono::steady_clock::now() + limits.deadline;
  std::optional<std::string> url;
  bool registered = false;
  while (std::chrono::steady_clock::now() < deadline) {
    auto next = lines.receive(limits.line_wait);
    if (next.kind == Kind::TimedOut) continue;
    if (next.kind == Kind::Closed) break;
    if (!url) url = find_tunnel_url(next.line);
    if (next.line.find(kRegistrationMarker) != std::string::npos) {
      if (url) return *url;
      registered = true;
    } else if (url && registered) {
      return *url;
    }
  }
  if (!url) {
    throw Error("Timed out waiting for tunnel URL from cloudflared. Check your network connection and try again.");
  }
  InstallLog::append("[expose] Tunnel URL received but connection registration timed out; returning URL anyway");
  return *url;
}

std::optional<std::string> find_tunnel_url(std::string_view line) {
  // Hand-matched: std::regex recurses per character and can exhaust the stack on a long line.
  constexpr std::string_view scheme = "https://";
  const std::string domain = "." + std::string(kQuickTunnelDomain);
  const auto allowed = [](char c) { return std::string_view(" \t\n\v\f\r|\"'").find(c) == std::string_view::npos; };
  for (size_t start = line.find(scheme); start != std::string_view::npos; start = line.find(scheme, start + 1)) {
    size_t end = start + scheme.size();
    while (end < line.size() && allowed(line[end])) ++end;
    const std::string_view run = line.substr(start + scheme.size(), end - start - scheme.size());
    // At least one character must stand between the scheme and the domain.
    const size_t at = run.rfind(domain);
    if (at != std::string_view::npos && at > 0) return std::string(line.substr(start, scheme.size() + at + domain.size()));
  }
  return std::nullopt;
}

void ExposeManager::stop(const models::Project& project) {
  try {
    const auto lock = tunnel_lock(project, file_lock::FileLock::Mode::Wait);
    stop_locked(project);
  } catch (const Error&) {
    // Without the lock file no tunnel of the project could have been started and recorded.
    stop_locked(project);
  }
}

void ExposeManager::stop_locked(const models::Project& project) {
  end_tunnel_process(TunnelStore::record(project.id));
  TunnelStore::clear(project.id);
  ignore_failure(environment::EnvironmentManager::restore_local_app_url, project);
}

void ExposeManager::end_abandoned_tunnels() {
  for (const auto& [project_id, record] : TunnelStore::load_records()) {
    if (!record.url.empty()) continue;
    try {
      // Free: no start waits for this tunnel's address any more.
      const file_lock::FileLock lock(TunnelStore::lock_path(project_id), file_lock::FileLock::Mode::IfFree);
      if (!lock.held()) continue;
      end_tunnel_process(record);
      TunnelStore::clear(project_id);
    } catch (const std::exception&) {
      // Stop still finds the record.
    }
  }
}

models::ExposeStatus ExposeManager::status(const models::Project& project) {
  const auto record = TunnelStore::record(project.id);
  models::ExposeStatus result;
  result.active = tunnel_alive(record);
  if (result.active) {
    result.url = record->url;
    result.provider = "cloudflared";
  }
  try {
    cloudflared_binary();
    result.cloudflared_installed = true;
  } catch (const Error&) {
    result.cloudflared_installed = false;
  }
  return result;
}

models::ExposeStatus ExposeManager::reconcile_project(models::Project& project) {
  reconcile_fields(project, TunnelStore::load_records());
  return status(project);
}

void ExposeManager::reconcile_fields(models::Project& project, const tunnels::TunnelRecords& records) {
  const auto found = records.find(project.id);
  const auto record = found == records.end() ? std::nullopt : std::optional(found->second);
  if (tunnel_alive(record)) {
    project.exposed = true;
    project.expose_url = record->url;
    ignore_failure(environment::EnvironmentManager::apply_app_url, project);
  } else if (project.exposed) {
    project.exposed = false;
    project.expose_url.reset();
    drop_dead_record(project);
  }
}

}  // namespace harvoke::expose
