// A fixture for command bodies: a temporary HOME with the program's database holding one
// project ("Shop"), a fake docker as the only program on PATH, no Homebrew and a temporary
// hosts file.
#pragma once

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app_state.h"
#include "support/brew_locations.h"
#include "support/command_calls.h"
#include "support/fake_tools.h"
#include "support/hosts_file.h"
#include "support/temp_dir.h"

namespace harvoke::testing {

class CommandTest : public ::testing::Test {
 protected:
  static constexpr const char* kLongAgo = "2024-01-01T00:00:00+00:00";

  CommandTest();

  std::string outcome(const std::string& name, Json args) { return command_outcome(state_, name, std::move(args)); }
  std::optional<commands::Answer> call(const std::string& name, Json args) {
    return call_command(state_, name, std::move(args));
  }

  // Drops every rule and recorded call: a new fake docker, or none at all on PATH.
  FakeTools& fresh_fakes(bool with_docker = true);
  FakeTools& fakes() { return *fakes_; }
  std::vector<Args> docker_calls() const { return fakes_->args("docker"); }

  // The stored row; none when it is gone.
  std::optional<models::Project> stored(const std::string& id);
  models::Project stored_shop() { return stored(shop_.id).value(); }
  // Rewrites the stored row as given.
  void store(const models::Project& project);

  TempHome home_;
  ScopedBrewLocations no_brew_;
  ScopedHostsFile hosts_;
  std::optional<FakeTools> fakes_;
  TempDir folder_;
  AppState state_;
  models::Project shop_;
};

}  // namespace harvoke::testing
