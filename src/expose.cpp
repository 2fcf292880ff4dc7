#include "expose.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "docker_install.h"
#include "environment.h"
#include "process.h"
#include "tunnels.h"

namespace harvoke::expose {

namespace {

using tunnels::TunnelStore;

bool tunnel_alive(const std::optional<tunnels::TunnelRecord>& record) {
  return record && TunnelStore::is_pid_running(record->pid);
}

void ignore_failure(void (*operation)(const models::Project&), const models::Project& project) {
  try {
    operation(project);
  } catch (const std::exception&) {
    // The app keeps the address it has; the tunnel state is what counts here.
  }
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

bool is_cloudflared_process(uint32_t pid) {
#ifdef __APPLE__
  try {
    const auto output = process::run({"ps", {"-p", std::to_string(pid), "-o", "comm="}, {}});
    return output.success() && std::filesystem::path(output.stdout_text()).filename() == "cloudflared";
  } catch (const std::exception&) {
    return false;
  }
#else
  std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  const std::string program = content.substr(0, content.find('\0'));
  return !program.empty() && std::filesystem::path(program).filename() == "cloudflared";
#endif
}

void ExposeManager::stop(const models::Project& project) {
  const auto record = TunnelStore::record(project.id);
  // A recorded pid may have been reused by another program since: only cloudflared is signalled.
  if (record && TunnelStore::is_pid_running(record->pid) && is_cloudflared_process(record->pid)) {
    try {
      process::run({"kill", {"-TERM", std::to_string(record->pid)}, {}});
    } catch (const std::exception&) {
    }
  }
  TunnelStore::clear(project.id);
  ignore_failure(environment::EnvironmentManager::restore_local_app_url, project);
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
  const auto record = TunnelStore::record(project.id);
  if (tunnel_alive(record)) {
    project.exposed = true;
    project.expose_url = record->url;
    ignore_failure(environment::EnvironmentManager::apply_app_url, project);
  } else if (project.exposed) {
    project.exposed = false;
    project.expose_url.reset();
    TunnelStore::clear(project.id);
    ignore_failure(environment::EnvironmentManager::restore_local_app_url, project);
  }
  return status(project);
}

}  // namespace harvoke::expose
