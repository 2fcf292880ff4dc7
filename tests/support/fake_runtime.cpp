/*
 * Points docker_install at an app path and socket inside the temporary folder, and scripts what
 * the fake brew and docker answer. The destructor puts the earlier paths back. The free functions
 * turn workflow steps and the install log into lines for comparison, and wait for an install run
 * on another thread.
 */
#include "support/fake_runtime.h"

#include <thread>

#include "install_log.h"

namespace harvoke::testing {

// The earlier paths are read in the initializer list, before the body replaces them.
FakeRuntime::FakeRuntime() : previous_paths_(docker_install::system_paths()) {
  docker_install::set_system_paths({docker_app(), system_socket()});
}

FakeRuntime::~FakeRuntime() { docker_install::set_system_paths(previous_paths_); }

void FakeRuntime::install_brew() {
  fakes.install_at(brew());
  fakes.on("brew", {"--prefix"}, {.out = prefix().string() + "\n"});
}

void FakeRuntime::install_colima() { fakes.install_at(colima()); }

void FakeRuntime::formulas(bool colima, bool docker, int times) {
  // Rules are tried in order, so a call with times 1 followed by an unlimited one answers once,
  // then differently.
  fakes.on("brew", {"list", "--formula", "colima"}, {.exit_code = colima ? 0 : 1}, times);
  fakes.on("brew", {"list", "--formula", "docker"}, {.exit_code = docker ? 0 : 1}, times);
}

void FakeRuntime::engine(bool answers, int times) {
  fakes.on("docker", {"version", "--format", "{{.Server.Version}}"},
           answers ? FakeReply{.out = "27.1.1\n"} : FakeReply{.exit_code = 1}, times);
}

std::vector<std::string> step_texts(const std::vector<models::WorkflowStep>& steps) {
  std::vector<std::string> texts;
  for (const auto& step : steps) texts.push_back(step.name + "|" + step.status + "|" + step.message.value_or("-"));
  return texts;
}

std::vector<std::string> install_log_lines() {
  auto lines = install_log::InstallLog::tail(1000);
  if (!lines.empty() && lines.front() == "--- Harvoke install session ---") lines.erase(lines.begin());
  return lines;
}

bool wait_until_finished(const docker_install::SharedInstallProgress& progress) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    // Both flags are read in one with() call, so they belong to the same look at the record.
    const bool ended = progress->with([](const docker_install::DockerInstallProgress& record) {
      return record.finished && !record.active;
    });
    if (ended) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace harvoke::testing
