/*
 * Checks how the docker command is put together: which program is run, which environment changes
 * go with it, and what is repaired in the user's docker configuration on the way. The fixture
 * supplies a temporary home, a scripted docker and two brew locations inside a temporary folder,
 * and the tests add files or replies before they ask for a command. Since building a command also
 * repairs the configuration, some tests call it just for that effect and then read the file and
 * the install log.
 */
#include "docker_install.h"

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "install_log.h"
#include "support/brew_locations.h"
#include "support/fake_tools.h"
#include "support/file_limit.h"
#include "support/temp_dir.h"

namespace harvoke::docker_install {
namespace {

namespace fs = std::filesystem;
using testing::Args;

// Nothing found means the command does not override the variable, so the child keeps the inherited
// value.
std::optional<std::string> env_change(const process::Command& command, const std::string& name) {
  for (const auto& [key, value] : command.env) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// Members are built in declaration order, and locations_ takes its paths from place_, so place_
// has to stay above it.
class DockerInstallTest : public ::testing::Test {
 protected:
  // A brew program at a fixed location whose "--prefix" answers `prefix`.
  fs::path install_brew(const fs::path& prefix) {
    // This must equal the first path in locations_, or find_brew would not see the program.
    const fs::path brew = place_.path() / "homebrew" / "bin" / "brew";
    fakes_.install_at(brew);
    // The reply ends in a newline as a real command's does; the expected tool paths have none, so
    // the output must be trimmed before use.
    fakes_.on("brew", {"--prefix"}, {.out = prefix.string() + "\n"});
    return brew;
  }

  testing::TempHome home_;
  testing::FakeTools fakes_{{"docker"}};
  testing::TempDir place_;
  testing::ScopedBrewLocations locations_{{place_.path() / "homebrew" / "bin" / "brew", place_.path() / "intel" / "brew"}};
};

TEST_F(DockerInstallTest, FindsBrewAtTheFixedLocationsInOrderThenOnPath) {
  EXPECT_EQ(DockerInstall::find_brew(), std::nullopt);

  // Candidates are added from the weakest to the strongest, so each new one has to displace the
  // answer before it: PATH, then the second fixed location, then the first.
  fakes_.install("brew");
  EXPECT_EQ(DockerInstall::find_brew(), (fakes_.bin_dir() / "brew").string());

  place_.write("intel/brew", "");
  EXPECT_EQ(DockerInstall::find_brew(), (place_.path() / "intel" / "brew").string());

  place_.write("homebrew/bin/brew", "");
  EXPECT_EQ(DockerInstall::find_brew(), (place_.path() / "homebrew" / "bin" / "brew").string());
}

TEST_F(DockerInstallTest, ToolPathComesFromTheBrewPrefix) {
  const fs::path brew = install_brew(place_.path() / "prefix");
  // A prefix alone is not enough: until prefix/bin/docker exists there is no tool path, and the
  // binary stays the bare name that PATH resolves.
  EXPECT_EQ(DockerInstall::brew_tool_path(brew.string(), "docker"), std::nullopt);
  EXPECT_EQ(DockerInstall::docker_binary(), "docker");

  place_.write("prefix/bin/docker", "");
  EXPECT_EQ(DockerInstall::brew_tool_path(brew.string(), "docker"), (place_.path() / "prefix" / "bin" / "docker").string());
  EXPECT_EQ(DockerInstall::docker_binary(), (place_.path() / "prefix" / "bin" / "docker").string());
  EXPECT_EQ(fakes_.args("brew").back(), (Args{"--prefix"}));
}

TEST_F(DockerInstallTest, FailingBrewPrefixLeavesPlainDockerButStillExtendsPath) {
  const fs::path brew = place_.path() / "homebrew" / "bin" / "brew";
  fakes_.install_at(brew);
  fakes_.on("brew", {"--prefix"}, {.exit_code = 1});
  // The tool is in place, yet with a failing "--prefix" nothing leads to it, so the program stays
  // plain docker.
  place_.write("prefix/bin/docker", "");

  const auto command = DockerInstall::docker_command();
  EXPECT_EQ(command.program, "docker");
  EXPECT_TRUE(command.args.empty());
  // The folder put in front is the one holding brew itself, which is known even when the prefix is
  // not.
  EXPECT_EQ(env_change(command, "PATH"), brew.parent_path().string() + ":" + fakes_.bin_dir().string());
}

// Entries of PATH are compared as text. With a trailing slash the folder counts as a different
// entry, so it is put in front once more; without it there is no override at all.
TEST_F(DockerInstallTest, PathIsLeftAloneOnlyWhenItHoldsTheToolFolderExactly) {
  const fs::path brew = install_brew(place_.path() / "prefix");
  const std::string tools = brew.parent_path().string();
  struct Case {
    std::string path;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {fakes_.bin_dir().string() + ":" + tools, std::nullopt},
      {fakes_.bin_dir().string() + ":" + tools + "/", tools + ":" + fakes_.bin_dir().string() + ":" + tools + "/"},
  };
  for (const auto& c : cases) {
    testing::ScopedEnv path("PATH", c.path);
    EXPECT_EQ(env_change(DockerInstall::docker_command(), "PATH"), c.expected) << c.path;
  }
}

TEST_F(DockerInstallTest, WithoutBrewOrColimaNothingIsChanged) {
  testing::ScopedEnv host("DOCKER_HOST", "unix:///inherited.sock");
  const auto command = DockerInstall::docker_command();
  EXPECT_EQ(command.program, "docker");
  EXPECT_TRUE(command.env.empty());

  fakes_.record_env({"DOCKER_HOST"});
  // The command is const, so a copy takes the extra argument; running it proves that an empty env
  // list passes the inherited DOCKER_HOST through.
  auto run = command;
  run.arg("ps");
  process::run(run);
  EXPECT_EQ(fakes_.calls().at(0).env.at("DOCKER_HOST"), "unix:///inherited.sock");
}

TEST_F(DockerInstallTest, ColimaSocketBecomesDockerHost) {
  const fs::path socket = home_.home() / ".colima" / "default" / "docker.sock";
  fs::create_directories(socket.parent_path());
  // An ordinary file stands in for the socket, so finding the path is enough and nothing connects
  // to it.
  std::ofstream(socket).put('\n');
  EXPECT_EQ(env_change(DockerInstall::docker_command(), "DOCKER_HOST"), "unix://" + socket.string());
}

// Only the exact value "desktop" is removed, so "Desktop" stays. Entries of credHelpers go one by
// one, and the object goes too once that empties it, while one that was empty already is no reason
// to write. A rewritten file has sorted keys and an indent of two; other input keeps its bytes,
// including broken JSON.
TEST_F(DockerInstallTest, DockerConfigRepair) {
  const std::string fixed_line = "Fixed ~/.docker/config.json: removed Docker Desktop credential helper for Colima.";
  struct Case {
    std::string before;
    std::optional<std::string> after;  // none: left untouched
  };
  const std::vector<Case> cases = {
      {R"({"zeta":1,"credsStore":"desktop","auths":{"b":{},"a":{}}})",
       "{\n  \"auths\": {\n    \"a\": {},\n    \"b\": {}\n  },\n  \"zeta\": 1\n}\n"},
      {R"({"credsStore":"Desktop"})", std::nullopt},
      {R"({"credsStore":"osxkeychain"})", std::nullopt},
      {R"({"credHelpers":{"gcr.io":"desktop","ecr":"ecr-login"}})", "{\n  \"credHelpers\": {\n    \"ecr\": \"ecr-login\"\n  }\n}\n"},
      {R"({"credHelpers":{"gcr.io":"desktop"},"x":true})", "{\n  \"x\": true\n}\n"},
      {R"({"credHelpers":{},"x":true})", std::nullopt},
      {R"({"credHelpers":"desktop"})", std::nullopt},
      {R"(["desktop"])", std::nullopt},
      {R"({})", std::nullopt},
      {"", std::nullopt},
      {"{not json", std::nullopt},
  };
  const fs::path file = home_.home() / ".docker" / "config.json";
  for (const auto& c : cases) {
    install_log::InstallLog::clear();
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::trunc) << c.before;
    DockerInstall::docker_command();
    EXPECT_EQ(testing::read_file(file), c.after.value_or(c.before)) << c.before;
    const auto log = install_log::InstallLog::tail(10);
    // A cleared log still yields one line, so a repair makes two.
    EXPECT_EQ(log.size(), c.after ? 2u : 1u) << c.before;
    if (c.after) {
      EXPECT_EQ(log.back(), fixed_line);
    }
  }
}

// The configuration may be a link into another folder and may hold credentials, so a repair has to
// write to the link's target and keep its 0600 mode.
TEST_F(DockerInstallTest, DockerConfigRepairKeepsModeAndLink) {
  const fs::path target = home_.home() / "dotfiles" / "docker.json";
  fs::create_directories(target.parent_path());
  std::ofstream(target) << R"({"credsStore":"desktop","auths":{"registry":{"auth":"c2VjcmV0"}}})";
  fs::permissions(target, fs::perms(0600));
  const fs::path file = home_.home() / ".docker" / "config.json";
  fs::create_directories(file.parent_path());
  fs::create_symlink(target, file);

  DockerInstall::docker_command();
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_EQ(testing::read_file(target), "{\n  \"auths\": {\n    \"registry\": {\n      \"auth\": \"c2VjcmV0\"\n    }\n  }\n}\n");
  EXPECT_EQ(testing::file_mode(target), 0600u);

  // A write that fails half way leaves the file as it was and logs nothing.
  const std::string before = R"({"credsStore":"desktop","auths":{"registry":{"auth":"c2VjcmV0"}}})";
  // The first repair already removed the helper; without putting it back the next call would have
  // nothing to write and the limit would not be tested.
  std::ofstream(target, std::ios::trunc) << before;
  install_log::InstallLog::clear();
  {
    const testing::FileSizeLimit limit(16);
    DockerInstall::docker_command();
  }
  EXPECT_EQ(testing::read_file(target), before);
  EXPECT_EQ(install_log::InstallLog::tail(10).size(), 1u);
}

TEST_F(DockerInstallTest, TimedOutputGivesUpOnAHungProgram) {
  // The reply takes 1500 ms against a limit of 50 ms. The two registered words match a longer
  // argument list by its beginning.
  fakes_.on("docker", {"version"}, {.out = "20.10\n", .delay_ms = 1500});
  const auto none = DockerInstall::docker_output({"version", "--format", "{{.Server.Version}}"}, std::chrono::milliseconds(50));
  EXPECT_FALSE(none.has_value());
  // The abandoned child goes on in the background; on a busy machine it records its call late.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (fakes_.args("docker").empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(fakes_.args("docker"), (std::vector<Args>{{"version", "--format", "{{.Server.Version}}"}}));

  fakes_.on("brew", {}, {.err = "no\n", .exit_code = 3});
  fakes_.install("brew");
  // A program that ran and failed still yields a result with its exit code. No value is kept for
  // one that timed out or could not be started.
  const auto failed = DockerInstall::command_output("brew", {"list"});
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->exit_code, 3);
  EXPECT_EQ(DockerInstall::command_output("harvoke-no-such-program", {}), std::nullopt);
}

}  // namespace
}  // namespace harvoke::docker_install
