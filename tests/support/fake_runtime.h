// A container runtime made of fakes: a temporary home, fake docker, a fake brew at the first
// fixed Homebrew location (absent until installed), the system's Docker.app and engine socket
// pointed into a temporary folder, and instant sleeps.
//
//   FakeRuntime runtime;
//   runtime.install_brew();            // brew --prefix answers runtime.prefix()
//   runtime.install_colima();          // PREFIX/bin/colima
//   runtime.formulas(true, true);      // brew list --formula colima / docker succeed
//   runtime.engine(false, 1);          // the server version fails once ...
//   runtime.engine(true);              // ... then answers
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "docker_install.h"
#include "support/brew_locations.h"
#include "support/fake_sleeper.h"
#include "support/fake_tools.h"
#include "support/temp_dir.h"

namespace harvoke::testing {

class FakeRuntime {
 public:
  FakeRuntime();
  ~FakeRuntime();
  FakeRuntime(const FakeRuntime&) = delete;
  FakeRuntime& operator=(const FakeRuntime&) = delete;

  std::filesystem::path brew() const { return place_.path() / "homebrew" / "bin" / "brew"; }
  std::filesystem::path prefix() const { return place_.path() / "prefix"; }
  std::filesystem::path colima() const { return prefix() / "bin" / "colima"; }
  std::filesystem::path docker_app() const { return place_.path() / "Applications" / "Docker.app"; }
  std::filesystem::path system_socket() const { return place_.path() / "run" / "docker.sock"; }

  void install_brew();
  void install_colima();
  // Answers of `brew list --formula colima` and `... docker`; `times` > 0 limits the rule.
  void formulas(bool colima, bool docker, int times = 0);
  // Answers of `docker version --format {{.Server.Version}}`: "27.1.1", or exit 1.
  void engine(bool answers, int times = 0);

  TempHome home;
  FakeTools fakes{{"docker"}};
  FakeSleeper sleeper;

 private:
  TempDir place_;
  ScopedBrewLocations locations_{{brew()}};
  docker_install::SystemPaths previous_paths_;
};

// "name|status|message" for each step ("-" for no message).
std::vector<std::string> step_texts(const std::vector<models::WorkflowStep>& steps);

// The install log without its session banner.
std::vector<std::string> install_log_lines();

// Polls the progress (5 s at most) until its run has finished; false when it did not.
bool wait_until_finished(const docker_install::SharedInstallProgress& progress);

}  // namespace harvoke::testing
