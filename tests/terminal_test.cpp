/*
 * Tests the opening of a terminal on a container's shell. The manager checks that the container
 * belongs to the project and is running, writes a launcher script to .harvoke in the home folder,
 * and starts x-terminal-emulator on it. Docker and the terminal are fakes that answer by rules and
 * record their calls, so the tests compare the script's text and the recorded arguments. Rules
 * must be in place before the manager is called.
 */
#include "terminal.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "process.h"
#include "support/brew_locations.h"
#include "support/error_of.h"
#include "support/fake_tools.h"
#include "support/temp_dir.h"
#include "text.h"

namespace harvoke::terminal {
namespace {

namespace fs = std::filesystem;
using models::CommandTarget;
using models::ProjectStack;
using testing::Args;
using testing::error_of;

// Takes bash where the container has it, else sh. The exec makes the chosen shell replace the one
// that ran the test.
const std::string kBashOrSh = "if command -v bash >/dev/null 2>&1; then exec bash; else exec sh; fi";

class TerminalTest : public ::testing::Test {
 protected:
  TerminalTest() { shop_.name = "Shop"; }

  // Rules answer in the order they were added: name stopped containers first.
  void other_containers_run() { fakes_.on("docker", {"inspect", "-f", "{{.State.Running}}"}, {.out = "true\n"}); }
  fs::path script_for(const std::string& file_name) const { return home_.home() / ".harvoke" / file_name; }
  Args terminal_call() const {
    // The last call counts, as one test may open several terminals. With none recorded the answer
    // is empty, so a comparison fails instead of reading from an empty list.
    const auto calls = fakes_.args("x-terminal-emulator");
    return calls.empty() ? Args{} : calls.back();
  }

  testing::TempHome home_;
  testing::FakeTools fakes_{"docker", "x-terminal-emulator"};
  testing::ScopedBrewLocations no_brew_;
  models::Project shop_;
};

TEST_F(TerminalTest, TheLauncherEntersTheTargetsContainerInTheStacksFolder) {
  struct Case {
    ProjectStack stack;
    CommandTarget target;
    std::string container;
    // The command run inside the container. The database container gets no cd, as the project's
    // folder is not expected there.
    std::string inner;
    std::string package_manager = "npm";
  };
  const std::vector<Case> cases{
      {ProjectStack::Laravel, CommandTarget::App, "harvoke-shop-app", "cd /var/www/html && " + kBashOrSh},
      {ProjectStack::Laravel, CommandTarget::Queue, "harvoke-shop-queue-1", "cd /var/www/html && " + kBashOrSh},
      {ProjectStack::Laravel, CommandTarget::Db, "harvoke-shop-db", kBashOrSh},
      {ProjectStack::Javascript, CommandTarget::App, "harvoke-shop-app", "cd /app && " + kBashOrSh},
      // The login shell resets PATH: corepack's shims are named again, so pnpm and yarn are found.
      {ProjectStack::Javascript, CommandTarget::App, "harvoke-shop-app",
       "cd /app && export PATH=\"/tmp/corepack/bin:$PATH\" && " + kBashOrSh, "pnpm"},
  };
  other_containers_run();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.container);
    shop_.stack = c.stack;
    // Set on each turn because shop_ is shared by the cases: a manager left over from one would
    // add or drop the PATH export in the next.
    shop_.package_manager = c.package_manager;
    TerminalManager::open_container_shell(shop_, c.target);

    // The name depends on the container alone, so the three cases for harvoke-shop-app write the
    // same file, and the later ones also show that an old script is replaced.
    const fs::path script = script_for("shell-" + c.container + ".sh");
    EXPECT_EQ(testing::read_file(script),
              "#!/usr/bin/env bash\n"
              "set -e\n"
              "exec 'docker' exec -it '" + c.container + "' sh -lc '" + c.inner + "'\n");
    struct stat info {};
    ASSERT_EQ(::stat(script.c_str(), &info), 0);
    // The terminal is handed the script itself after -e, so it has to be executable.
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    EXPECT_EQ(terminal_call(), (Args{"-e", script.string()}));
  }
}

TEST_F(TerminalTest, ColimaSocketAndHomebrewReachDockerWhateverTheHomePathHolds) {
  // Holds a single quote, a space, double quotes and a dollar sign, which a shell would act on if
  // the script did not quote them.
  const fs::path odd_home = home_.home() / "o'brien \"$HOME\"";
  testing::ScopedEnv home("HOME", odd_home.string());
  const fs::path socket = odd_home / ".colima" / "default" / "docker.sock";
  fs::create_directories(socket.parent_path());
  // An empty ordinary file stands for the socket, which is enough for the DOCKER_HOST line to
  // appear.
  std::ofstream{socket};
  testing::TempDir brew_root;
  const fs::path brew_bin = brew_root.path() / "homebrew" / "bin";
  fakes_.install_at(brew_bin / "brew");
  fakes_.install_at(brew_bin / "docker");
  fakes_.on("brew", {"--prefix"}, {.out = (brew_root.path() / "homebrew").string() + "\n"});
  testing::ScopedBrewLocations with_brew({brew_bin / "brew"});
  other_containers_run();

  TerminalManager::open_named_container_shell(shop_, "harvoke-shop-redis");

  const fs::path script = odd_home / ".harvoke" / "shell-harvoke-shop-redis.sh";
  // Homebrew's folder stands in single quotes and is taken literally, while "$PATH" is expanded
  // when the script runs. Docker is named by its full path in that folder.
  EXPECT_EQ(testing::read_file(script),
            "#!/usr/bin/env bash\n"
            "set -e\n"
            "export DOCKER_HOST=" + text::shell_quote("unix://" + socket.string()) + "\n"
            "export PATH='" + brew_bin.string() + "':\"$PATH\"\n"
            "exec '" + (brew_bin / "docker").string() + "' exec -it 'harvoke-shop-redis' sh -lc 'cd /var/www/html && " +
                kBashOrSh + "'\n");
  EXPECT_EQ(terminal_call(), (Args{"-e", script.string()}));

  // Run as the terminal would: the values arrive unchanged.
  fakes_.clear_calls();
  fakes_.record_env({"DOCKER_HOST"});
  // A real shell reads the script here, so the quoting is judged by the value that reaches docker
  // and not only by its text.
  const auto ran = process::run({"/bin/bash", {script.string()}, {}});
  ASSERT_TRUE(ran.success()) << ran.stderr_text();
  const auto calls = fakes_.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].env.at("DOCKER_HOST"), "unix://" + socket.string());
}

TEST_F(TerminalTest, OnlyThisProjectsRunningContainersOpen) {
  // Must be added before the general rule, which would otherwise answer "true" for the database
  // container as well.
  fakes_.on("docker", {"inspect", "-f", "{{.State.Running}}", "harvoke-shop-db"}, {.out = "false\n"});
  other_containers_run();

  // Another project whose slug extends this one's ("shop-app") is not this project's either.
  for (const std::string other : {"harvoke-other-app", "harvoke-shopping-app", "harvoke-shop", "harvoke-router", "x",
                                  "harvoke-shop-app-app", "harvoke-shop-app-queue-1", "harvoke-shop-queue-",
                                  "harvoke-shop-queue-x", "harvoke-shop-it's a/b"}) {
    // A prefix test would not do: "harvoke-shop" also begins harvoke-shopping-app, and
    // "harvoke-shop-" begins harvoke-shop-app-queue-1. A queue container needs a number after its
    // last dash, so an empty ending and "x" are refused too.
    EXPECT_EQ(error_of([&] { TerminalManager::open_named_container_shell(shop_, other); }),
              "Container " + other + " is not one of this project's containers.");
  }
  // Foreign names are refused before docker is even asked about them.
  EXPECT_TRUE(fakes_.calls().empty());

  EXPECT_EQ(error_of([&] { TerminalManager::open_container_shell(shop_, CommandTarget::Db); }),
            "Container harvoke-shop-db is not running.");
  EXPECT_TRUE(fakes_.args("x-terminal-emulator").empty());
  // A stopped container leaves no launcher script behind, nor the folder for it.
  EXPECT_FALSE(fs::exists(home_.home() / ".harvoke"));
}

// Both failures name their cause and give the shell's command line to run by hand.
TEST_F(TerminalTest, TerminalFailuresAreReported) {
  const std::string by_hand =
      "\nRun this in a terminal instead:\ndocker exec -it 'harvoke-shop-app' sh -lc 'cd /var/www/html && " + kBashOrSh +
      "'";
  other_containers_run();
  // The empty argument list matches the call whatever its arguments are. The program starts but
  // fails, and its error output becomes the cause in the message.
  fakes_.on("x-terminal-emulator", {}, {.err = "cannot open display\n", .exit_code = 1});
  EXPECT_EQ(error_of([&] { TerminalManager::open_container_shell(shop_, CommandTarget::App); }),
            "Could not open Terminal: cannot open display" + by_hand);

  // Now the program cannot be started at all, which is worded differently from one that started
  // and failed.
  fs::remove(fakes_.bin_dir() / "x-terminal-emulator");
  EXPECT_EQ(error_of([&] { TerminalManager::open_container_shell(shop_, CommandTarget::App); }),
            "Failed to open Terminal: x-terminal-emulator is not installed (no terminal program is set up under that "
            "name)" + by_hand);
}

}  // namespace
}  // namespace harvoke::terminal
