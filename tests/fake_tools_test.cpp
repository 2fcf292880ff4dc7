#include "support/fake_tools.h"

#include <thread>

#include <gtest/gtest.h>

#include "process.h"

namespace harvoke::testing {
namespace {

process::Output call(const std::string& tool, Args args) { return process::run({tool, std::move(args), {}}); }

TEST(FakeTools, RecordsCallsAndAnswersFromCountedRules) {
  FakeTools fakes({"docker", "brew"});
  fakes.on("docker", {"exec"}, {.err = "not yet\n", .exit_code = 1}, 2);
  fakes.on("docker", {"exec"}, {.out = "ready\n"});
  fakes.on_regex("brew", "list .* colima", {.exit_code = 7});

  EXPECT_EQ(call("docker", {"exec", "x"}).stderr_text(), "not yet");
  EXPECT_EQ(call("docker", {"exec", "x"}).exit_code, 1);
  EXPECT_EQ(call("docker", {"exec", "x"}).stdout_text(), "ready");
  EXPECT_EQ(call("docker", {"ps"}).exit_code, 0);  // no rule: success, no output
  EXPECT_EQ(call("brew", {"list", "--formula", "colima"}).exit_code, 7);
  EXPECT_EQ(call("brew", {"list", "colima", "x"}).exit_code, 0);

  EXPECT_EQ(fakes.args("docker"), (std::vector<Args>{{"exec", "x"}, {"exec", "x"}, {"exec", "x"}, {"ps"}}));
  EXPECT_EQ(fakes.calls().back().tool, "brew");
  fakes.clear_calls();
  EXPECT_TRUE(fakes.calls().empty());
}

TEST(FakeTools, RecordsChosenVariablesAndOwnsPath) {
  FakeTools fakes({"pkexec"});
  fakes.record_env({"SECRET", "ABSENT"});
  process::Command command{"pkexec", {"a b", "c"}, {}};
  command.set_env("SECRET", "s3").remove_env("ABSENT");
  process::run(command);
  const auto calls = fakes.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, (Args{"a b", "c"}));
  EXPECT_EQ(calls[0].env.at("SECRET"), "s3");
  EXPECT_EQ(calls[0].env.at("ABSENT"), std::nullopt);
  EXPECT_THROW(call("sh", {}), process::StartError);  // only the fakes are on PATH
}

TEST(FakeTools, CountsExactlyUnderConcurrentCalls) {
  FakeTools fakes({"docker"});
  fakes.on("docker", {}, {.exit_code = 1}, 10);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        if (!call("docker", {"x"}).success()) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 10);
  EXPECT_EQ(fakes.calls().size(), 40u);
}

}  // namespace
}  // namespace harvoke::testing
