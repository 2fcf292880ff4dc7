#include "files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/error_of.h"
#include "support/file_limit.h"
#include "support/temp_dir.h"

namespace harvoke::files {
namespace {

namespace fs = std::filesystem;
using testing::error_of;
using testing::read_file;

std::size_t entries_in(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(Replace, KeepsTheModeOfAPrivateFile) {
  const testing::TempDir dir;
  const auto file = dir.write("config.json", "old");
  fs::permissions(file, fs::perms(0600));
  replace(file, "new");
  EXPECT_EQ(read_file(file), "new");
  EXPECT_EQ(testing::file_mode(file), 0600u);
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(Replace, WritesThroughSymbolicLinksToTheirTarget) {
  const testing::TempDir dir;
  const auto target = dir.write("dotfiles/config.json", "old");
  fs::permissions(target, fs::perms(0640));
  fs::create_directories(dir.path() / "home");
  // A relative link to a relative link, as dotfile managers leave them.
  fs::create_symlink("../dotfiles/config.json", dir.path() / "home" / "inner.json");
  fs::create_symlink("inner.json", dir.path() / "home" / "config.json");

  replace(dir.path() / "home" / "config.json", "new");
  EXPECT_TRUE(fs::is_symlink(dir.path() / "home" / "config.json"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "home" / "inner.json"));
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(testing::file_mode(target), 0640u);

  // A link whose target does not exist yet creates the target.
  fs::create_symlink("../dotfiles/later.json", dir.path() / "home" / "later.json");
  replace(dir.path() / "home" / "later.json", "made");
  EXPECT_TRUE(fs::is_symlink(dir.path() / "home" / "later.json"));
  EXPECT_EQ(read_file(dir.path() / "dotfiles" / "later.json"), "made");
}

TEST(Replace, ALoopOfLinksIsAnError) {
  const testing::TempDir dir;
  fs::create_symlink("b", dir.path() / "a");
  fs::create_symlink("a", dir.path() / "b");
  EXPECT_EQ(error_of([&] { replace(dir.path() / "a", "x"); }), "Too many levels of symbolic links");
}

TEST(Replace, AFailedWriteLeavesTheFileAsItWas) {
  const testing::TempDir dir;
  const auto file = dir.write(".env", "APP_KEY=base64:keep-me\n");
  {
    const testing::FileSizeLimit limit(8);
    EXPECT_EQ(error_of([&] { replace(file, "APP_KEY=base64:a-longer-key-than-the-limit\n"); }), "File too large");
  }
  EXPECT_EQ(read_file(file), "APP_KEY=base64:keep-me\n");
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

}  // namespace
}  // namespace harvoke::files
