/*
 * Checks that IdeManager lists the editors whose commands it can find and starts the chosen one
 * with a project folder. Every test sets up its FakeTools before calling the manager, and some
 * then add, remove or replace a command halfway. Later calls have to follow such a change, so
 * nothing found earlier may be reused.
 */
#include "ides.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/error_of.h"
#include "support/fake_tools.h"
#include "support/temp_dir.h"

namespace harvoke::ides {
namespace {

using testing::Args;
using testing::error_of;

std::vector<std::string> ids(const std::vector<models::InstalledIde>& ides) {
  std::vector<std::string> out;
  for (const auto& ide : ides) out.push_back(ide.id);
  return out;
}

TEST(IdeManager, AnEditorIsInstalledWhenItsCommandIsOnPath) {
  testing::FakeTools fakes({"zed", "code"});
  EXPECT_EQ(ids(IdeManager::installed_ides()), (std::vector<std::string>{"vscode", "zed"}));

  fakes.install("cursor");
  fakes.install("subl");
  fakes.install("phpstorm");
  const auto all = IdeManager::installed_ides();
  // The order is the manager's own, not that of installation: phpstorm was added last, yet it
  // comes before zed.
  EXPECT_EQ(ids(all), (std::vector<std::string>{"cursor", "sublime", "vscode", "phpstorm", "zed"}));
  EXPECT_EQ(all[1].name, "Sublime Text");
  EXPECT_EQ(all[1].app_path, (fakes.bin_dir() / "subl").string());
  EXPECT_EQ(all[2].name, "VS Code");

  // A file that cannot be run is no editor.
  std::filesystem::remove(fakes.bin_dir() / "code");
  testing::TempDir plain;
  // copy_file fails on an existing target, so the old command had to be removed first.
  std::filesystem::copy_file(plain.write("code", "x"), fakes.bin_dir() / "code");
  EXPECT_EQ(ids(IdeManager::installed_ides()), (std::vector<std::string>{"cursor", "sublime", "phpstorm", "zed"}));
}

TEST(IdeManager, OpenRunsTheEditorWithTheFolder) {
  testing::FakeTools fakes({"code"});
  // The space in the path checks that the folder reaches the editor as one argument.
  IdeManager::open_project("vscode", "/work/my shop");
  EXPECT_EQ(fakes.args("code"), (std::vector<Args>{{"/work/my shop"}}));
}

TEST(IdeManager, OpenFailures) {
  testing::FakeTools fakes({"code"});
  fakes.on("code", {}, {.err = "folder is gone\n", .exit_code = 1});
  EXPECT_EQ(error_of([] { IdeManager::open_project("vscode", "/gone"); }), "Could not open VS Code: folder is gone");
  // Ids are matched with their case, so "VSCODE" is refused although "vscode" would be found.
  for (const std::string id : {"zed", "VSCODE", "notepad"}) {
    EXPECT_EQ(error_of([&] { IdeManager::open_project(id, "/work"); }), "IDE '" + id + "' is not installed");
  }

  // Found, but the system cannot start it.
  std::filesystem::remove(fakes.bin_dir() / "code");
  testing::TempDir bad;
  // An empty file with the execute bit passes the installed check but holds no program to start.
  const auto program = bad.write("code", "");
  ::chmod(program.c_str(), 0755);
  std::filesystem::copy_file(program, fakes.bin_dir() / "code");
  EXPECT_EQ(error_of([] { IdeManager::open_project("vscode", "/work"); }), "Failed to launch IDE");
}

}  // namespace
}  // namespace harvoke::ides
