// Which commands run to completion on the calling (main) thread and which run as tasks.
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "commands/dispatcher.h"
#include "support/command_fixture.h"

namespace harvoke {
namespace {

using CommandKindsTest = testing::CommandTest;

TEST_F(CommandKindsTest, SynchronousCommandsAnswerOnTheCallingThread) {
  // An installation that runs already keeps install_brew from starting one.
  state_.docker_install->with([](docker_install::DockerInstallProgress& progress) { progress.active = true; });
  const std::vector<std::pair<std::string, bool>> kinds = {
      {"check_hosts", true},           {"configure_hosts", true},       {"remove_hosts", true},
      {"get_hosts_preference", true},  {"set_hosts_preference", true},  {"refresh_system_status", false},
      {"get_setup_status", true},      {"check_docker", false},         {"install_brew", true},
      {"install_docker", true},        {"docker_install_status", true}, {"start_colima", false},
      {"get_colima_boost", true},      {"set_colima_boost", false},     {"get_queue_status", false},
      {"list_queue_jobs", false},      {"list_failed_jobs", false},     {"signal_queue_restart", false},
      {"retry_failed_job", false},     {"forget_failed_job", false},    {"flush_failed_jobs", false},
      {"clear_queue_jobs", false},     {"start_queue_worker", false},   {"stop_queue_worker", false},
      {"restart_queue_worker", false}, {"add_queue_worker", false},     {"remove_queue_worker", false},
      {"update_queue_worker", false},
  };
  for (const auto& [name, on_calling_thread] : kinds) {
    SCOPED_TRACE(name);
    auto promise = std::make_shared<std::promise<std::thread::id>>();
    auto answered_on = promise->get_future();
    // An argument list that is no object rejects every required key before a body runs.
    ASSERT_TRUE(commands::dispatch_command(
        state_, {name, Json::array(), [promise](commands::Answer) { promise->set_value(std::this_thread::get_id()); }}));
    ASSERT_EQ(answered_on.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(answered_on.get() == std::this_thread::get_id(), on_calling_thread);
  }
}

}  // namespace
}  // namespace harvoke
