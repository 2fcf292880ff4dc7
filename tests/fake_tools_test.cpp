/*
 * Runs fake programs as real child processes and checks both what they answer and what they
 * record. A test sets up rules or variable names on a FakeTools object, starts the tools by bare
 * name, then reads the recorded calls back. Each run is a separate process, so rules, hit counts
 * and calls pass between runs through files in one state folder.
 */
#include "support/fake_tools.h"

#include <thread>

#include <gtest/gtest.h>

#include "error.h"
#include "process.h"
#include "support/ordinary_user.h"

namespace harvoke::testing {
namespace {

process::Output call(const std::string& tool, Args args) { return process::run({tool, std::move(args), {}}); }

TEST(FakeTools, RecordsCallsAndAnswersFromCountedRules) {
  FakeTools fakes({"docker", "brew"});
  // Rules are tried in the order added, and the trailing 2 is how often this one may answer. The
  // third exec call finds it used up and falls through to the next rule, which has no limit.
  fakes.on("docker", {"exec"}, {.err = "not yet\n", .exit_code = 1}, 2);
  fakes.on("docker", {"exec"}, {.out = "ready\n"});
  // The pattern must match all arguments joined by spaces: "list --formula colima" fits, while
  // "list colima x" does not and gets the default exit code 0.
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
  // A variable missing from the child's environment is recorded as null, which keeps it distinct
  // from an empty one.
  EXPECT_EQ(calls[0].env.at("ABSENT"), std::nullopt);
  EXPECT_THROW(call("sh", {}), process::StartError);  // only the fakes are on PATH
}

// The build folder may lie where the ordinary user cannot enter (a home folder of mode 0700):
// fakes given to that user run from a copy in their own folder, which it may enter.
TEST(FakeTools, FakesGivenToTheOrdinaryUserRunFromTheirOwnFolder) {
  FakeTools fakes({"docker"});
  fakes.on("docker", {"version"}, {.out = "fake\n"});
  give_to_ordinary_user(fakes);
  const auto program = std::filesystem::canonical(fakes.bin_dir() / "docker");
  EXPECT_EQ(program.parent_path(), std::filesystem::canonical(fakes.bin_dir().parent_path()));
  EXPECT_EQ(as_ordinary_user([] {
              const auto answer = call("docker", {"version"}).stdout_text();
              if (answer != "fake") throw Error("docker answered \"" + answer + "\"");
            }),
            std::nullopt);
  EXPECT_EQ(fakes.args("docker"), std::vector<Args>{{"version"}});
}

TEST(FakeTools, CountsExactlyUnderConcurrentCalls) {
  FakeTools fakes({"docker"});
  // An empty prefix matches any arguments, so exactly 10 of the 8 * 5 = 40 calls fail, whichever
  // threads make them.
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
