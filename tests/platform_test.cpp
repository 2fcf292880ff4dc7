/*
 * Checks the platform functions that start outside programs, locate folders and the running
 * program, and judge whether a file can be run. Fake executables stand in for the real programs
 * and record the arguments they were given, which the first test reads back. The folder tests use
 * a temporary home and scoped environment variables, the signature test real files with chosen
 * modes.
 */
#include "platform.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/fake_tools.h"
#include "support/temp_dir.h"

namespace harvoke::platform {
namespace {

using testing::Args;

TEST(PlatformPrograms, AdminPromptTerminalAndOpenerRunTheirProgramsWithArgumentVectors) {
  testing::FakeTools fakes({"pkexec", "x-terminal-emulator", "xdg-open"});
  fakes.on("pkexec", {}, {.err = "Request dismissed\n", .exit_code = 126});
  fakes.on("x-terminal-emulator", {}, {.err = "no display\n", .exit_code = 1});

  // Both kinds of quotes, a pipe and a redirect in one script: it has to arrive as the single
  // argument after -c, because splitting or requoting it on the way would change what the shell
  // runs.
  const std::string script = "printf '%s' 'x\"y' | xxd -r -p > /etc/hosts";
  const auto admin = run_as_admin(script);
  // A program that ran and failed is reported through its exit code and trimmed error text;
  // StartError is kept for programs that could not start.
  EXPECT_EQ(admin.exit_code, 126);
  EXPECT_EQ(admin.stderr_text(), "Request dismissed");

  const auto terminal = open_terminal("/home/u/.harvoke/shell-harvoke-shop-app");
  EXPECT_EQ(terminal.stderr_text(), "no display");

  EXPECT_TRUE(open_with_system("https://example.test/a b").success());

  const auto calls = fakes.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].args, (Args{"/bin/sh", "-c", script}));
  EXPECT_EQ(calls[1].args, (Args{"-e", "/home/u/.harvoke/shell-harvoke-shop-app"}));
  EXPECT_EQ(calls[2].args, (Args{"https://example.test/a b"}));
}

TEST(PlatformPrograms, MissingProgramsAreStartErrors) {
  testing::FakeTools fakes;
  EXPECT_THROW(run_as_admin("true"), process::StartError);
  EXPECT_THROW(open_terminal("/x"), process::StartError);
  EXPECT_THROW(open_with_system("/x"), process::StartError);
}

TEST(PlatformFolders, ConfigurationFolderFollowsXdgConfigHome) {
  testing::TempHome home;
  EXPECT_EQ(config_dir(), home.home() / ".config");
  {
    testing::ScopedEnv xdg("XDG_CONFIG_HOME", "/srv/config");
    EXPECT_EQ(config_dir(), std::filesystem::path("/srv/config"));
  }
  // A relative value counts as unset, so the folder falls back to .config in the home.
  testing::ScopedEnv relative("XDG_CONFIG_HOME", "config");
  EXPECT_EQ(config_dir(), home.home() / ".config");
}

TEST(PlatformFolders, TheRunningProgramIsThisTest) {
  const auto program = running_program();
  ASSERT_TRUE(program);
  EXPECT_EQ(program->filename(), "platform_test");
  EXPECT_TRUE(program->is_absolute());
}

TEST(PlatformSignature, AnExecutableRegularFileCountsAsSigned) {
  testing::TempDir dir;
  const auto plain = dir.write("plain", "x");
  const auto program = dir.write("program", "x");
  ::chmod(program.c_str(), 0755);
  std::filesystem::create_symlink(program, dir.path() / "link");
  // A folder with mode 0755 has the execute bits too, so the mode alone cannot decide: the path
  // must also lead to a regular file.
  std::filesystem::create_directories(dir.path() / "folder");
  ::chmod((dir.path() / "folder").c_str(), 0755);

  EXPECT_TRUE(signature_valid(program));
  EXPECT_TRUE(signature_valid(dir.path() / "link"));
  EXPECT_FALSE(signature_valid(plain));
  EXPECT_FALSE(signature_valid(dir.path() / "folder"));
  EXPECT_FALSE(signature_valid(dir.path() / "missing"));

  // Signing has nothing to do here and leaves the file as it was.
  EXPECT_NO_THROW(sign_ad_hoc(plain));
  EXPECT_EQ(testing::read_file(plain), "x");
}

}  // namespace
}  // namespace harvoke::platform
