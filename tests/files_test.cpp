#include "files.h"

#include <gtest/gtest.h>

#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "process.h"
#include "support/acl_text.h"
#include "support/ci_skip.h"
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

// An ACL that keeps the group out while the group bits, showing only its mask, let it in.
const std::string kShared = "u::rw-,u:33:rw-,g::---,m::rw-,o::---";

// Where the ACL tests make their files: a folder of the build, whose file system keeps ACLs
// where the temporary folder's (a tmpfs) may not.
const fs::path kAclFolder = HARVOKE_ACL_FOLDER;

// Gives `file` the ACL `text`; answers why not when its file system keeps no ACLs.
std::optional<std::string> acl_refused(const fs::path& file, const std::string& text) {
  acl_t acl = acl_from_text(text.c_str());
  const bool set = acl_set_file(file.c_str(), ACL_TYPE_ACCESS, acl) == 0;
  const int error = errno;
  acl_free(acl);
  if (set) return std::nullopt;
  return "the file system of " + kAclFolder.string() + " keeps no ACLs (" + std::strerror(error) + ")";
}

// With an ACL the group bits only show its mask: the new file gets the ACL itself.
TEST(Replace, KeepsTheAclOfASharedFile) {
  const testing::TempDir dir(kAclFolder);
  const auto file = dir.write(".env", "old");
  if (const auto refused = acl_refused(file, kShared)) SKIP_OR_FAIL_UNDER_CI(*refused);
  replace(file, "new");
  EXPECT_EQ(read_file(file), "new");
  EXPECT_EQ(testing::acl_text(file), kShared);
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

TEST(Replace, KeepsOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
  const testing::TempDir dir;
  const auto file = dir.write(".env", "old");
  ASSERT_EQ(::chown(file.c_str(), 1234, 5678), 0);
  replace(file, "new");
  struct stat status {};
  ASSERT_EQ(::stat(file.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, 1234u);
  EXPECT_EQ(status.st_gid, 5678u);
  EXPECT_EQ(read_file(file), "new");
}

// Run as an unprivileged user: root may write any file, so only another user shows the refusal.
TEST(Replace, RefusesAFileTheUserMayNotWrite) {
  constexpr uid_t kNobody = 65534;
  const testing::TempDir dir;
  const auto folder = dir.path() / "project";
  fs::create_directories(folder);
  const auto read_only = dir.write("project/.env", "APP_KEY=base64:keep\n");
  const auto writable = dir.write("project/.env.example", "old");
  fs::permissions(read_only, fs::perms(0444));
  process::Command replacing;
  if (::geteuid() == 0) {
    fs::permissions(dir.path(), fs::perms(0755));
    for (const auto& owned : {folder, read_only, writable}) ASSERT_EQ(::chown(owned.c_str(), kNobody, kNobody), 0);
    replacing.program = "setpriv";
    replacing.args = {"--reuid=65534", "--regid=65534", "--clear-groups",
                      testing::copy_program(HARVOKE_REPLACE_FILE, dir.path()).string()};
  } else {
    replacing.program = HARVOKE_REPLACE_FILE;
  }
  const auto run = [&](const fs::path& file) {
    process::Command command = replacing;
    command.args.insert(command.args.end(), {file.string(), "new"});
    return process::run(command);
  };

  const auto refused = run(read_only);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.stderr_text(), "Permission denied");
  EXPECT_EQ(read_file(read_only), "APP_KEY=base64:keep\n");
  EXPECT_EQ(testing::file_mode(read_only), 0444u);

  const auto replaced = run(writable);
  EXPECT_TRUE(replaced.success()) << replaced.stderr_text();
  EXPECT_EQ(read_file(writable), "new");
  EXPECT_EQ(entries_in(folder), 2u);

  // A folder the user may write but not list: the file is replaced, and that is what is told.
  dir.write("project/.env.example", "old");
  fs::permissions(folder, fs::perms(0333));
  const auto unlisted = run(writable);
  fs::permissions(folder, fs::perms(0755));
  EXPECT_TRUE(unlisted.success()) << unlisted.stderr_text();
  EXPECT_EQ(read_file(writable), "new");
  EXPECT_EQ(entries_in(folder), 2u);
}

// Links inside a folder are followed, also absolute ones through the folder's path as given or
// with its own links resolved; a loop of them is an error.
TEST(FilesInAFolder, LinksInsideItAreFollowed) {
  const testing::TempDir dir;
  fs::create_directories(dir.path() / "real" / "shop");
  fs::create_directory_symlink("real", dir.path() / "via");
  const fs::path given = dir.path() / "via" / "shop";
  const fs::path real = dir.path() / "real" / "shop";
  for (const auto& target : {given / "shared" / ".env", real / "shared" / ".env"}) {
    dir.write("real/shop/shared/.env", "APP_NAME=Shop\n");
    fs::remove(real / ".env");
    fs::create_symlink(target, real / ".env");
    EXPECT_EQ(read_bytes_in(given, ".env"), "APP_NAME=Shop\n") << target;
    replace_in(given, ".env", "APP_NAME=Again\n");
    EXPECT_TRUE(fs::is_symlink(real / ".env"));
    EXPECT_EQ(read_file(real / "shared" / ".env"), "APP_NAME=Again\n");
  }
  EXPECT_EQ(read_bytes_in(given, "missing/.env"), std::nullopt);
  EXPECT_EQ(create_in(given, "database/../data/app.sqlite"), "data/app.sqlite");
  EXPECT_EQ(read_file(real / "data" / "app.sqlite"), "");

  fs::create_symlink("b", real / "a");
  fs::create_symlink("a", real / "b");
  EXPECT_EQ(error_of([&] { replace_in(given, "a", "x"); }), "Too many levels of symbolic links");
  EXPECT_EQ(error_of([&] { read_bytes_in(given, "../real/shop/a"); }),
            (given / "../real/shop/a").string() + " is outside " + given.string());
}

// Whichever way a link leads out (absolute, relative, from a folder below), no operation on the
// folder's files follows it: each is refused naming the link, and what it leads to is left as it
// was. A removal takes links away themselves.
TEST(FilesInAFolder, NoOperationFollowsALinkOut) {
  const testing::TempDir dir;
  const fs::path notes = dir.path() / "home" / "notes";
  const fs::path shop = dir.path() / "shop";
  dir.write("home/notes/todo", "keep");
  dir.write("shop/file", "mine");
  fs::create_directories(shop / "inner");
  fs::create_symlink(notes, shop / "absolute");
  fs::create_symlink("../home/notes", shop / "relative");
  fs::create_symlink("../../home/notes", shop / "inner" / "deep");

  for (const fs::path link : {"absolute", "relative", "inner/deep"}) {
    const std::string refused = (shop / link).string() + " links to " + notes.string() + ", outside " + shop.string();
    const std::vector<std::pair<std::string, std::function<void()>>> operations{
        {"read_text_in", [&] { read_text_in(shop, link / "todo"); }},
        {"write_in", [&] { write_in(shop, link / "todo", "x"); }},
        {"write_in a new file", [&] { write_in(shop, link / "new" / "file", "x"); }},
        {"replace_in", [&] { replace_in(shop, link / "todo", "x"); }},
        {"create_in", [&] { create_in(shop, link / "made"); }},
        {"create_folders_in", [&] { create_folders_in(shop, link / "made" / "deeper"); }},
        {"copy_in from it", [&] { copy_in(shop, link / "todo", "copied"); }},
        {"copy_in to it", [&] { copy_in(shop, "file", link / "copied"); }},
        {"remove_all_in", [&] { remove_all_in(shop, link / "todo"); }},
    };
    for (const auto& [name, operation] : operations) {
      EXPECT_EQ(error_of(operation), refused) << link << ": " << name;
    }
    EXPECT_FALSE(is_regular_file_in(shop, link / "todo")) << link;
    EXPECT_EQ(entries_in(notes), 1u) << link;
    EXPECT_EQ(read_file(notes / "todo"), "keep") << link;
  }
  EXPECT_FALSE(fs::exists(shop / "copied"));

  remove_all_in(shop, "absolute");
  remove_all_in(shop, "inner");
  EXPECT_FALSE(fs::exists(fs::symlink_status(shop / "absolute")));
  EXPECT_FALSE(fs::exists(shop / "inner"));
  EXPECT_EQ(read_file(notes / "todo"), "keep");
}

// Inside the folder links are followed; a file is written in place (what a bind mount of it
// sees), its copy keeps its bits, and a fifo is refused without waiting for a reader.
TEST(FilesInAFolder, WritesCopiesAndRemovalsInside) {
  const testing::TempDir dir;
  const fs::path shop = dir.path() / "shop";
  fs::create_directories(shop / "storage");
  fs::create_symlink("storage", shop / ".harvoke");

  write_in(shop, ".harvoke/overlay/bootstrap/app.php", "<?php\n");
  EXPECT_EQ(read_file(shop / "storage/overlay/bootstrap/app.php"), "<?php\n");
  fs::create_hard_link(shop / "storage/overlay/bootstrap/app.php", dir.path() / "mounted");
  write_in(shop, ".harvoke/overlay/bootstrap/app.php", "<?php // again\n");
  EXPECT_EQ(read_file(dir.path() / "mounted"), "<?php // again\n");
  EXPECT_TRUE(is_regular_file_in(shop, ".harvoke/overlay/bootstrap/app.php"));
  EXPECT_FALSE(is_regular_file_in(shop, ".harvoke/overlay"));

  create_folders_in(shop, ".harvoke/a/b");
  EXPECT_TRUE(fs::is_directory(shop / "storage/a/b"));

  dir.write("shop/.cursor/mcp.json", "{private");
  fs::permissions(shop / ".cursor/mcp.json", fs::perms(0600));
  copy_in(shop, ".cursor/mcp.json", ".cursor/mcp.json.aside");
  EXPECT_EQ(read_file(shop / ".cursor/mcp.json.aside"), "{private");
  EXPECT_EQ(testing::file_mode(shop / ".cursor/mcp.json.aside"), 0600u);
  EXPECT_EQ(error_of([&] { copy_in(shop, ".cursor/mcp.json", ".cursor/mcp.json.aside"); }), "File exists");

  ASSERT_EQ(::mkfifo((shop / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(error_of([&] { write_in(shop, "fifo", "x"); }), "No such device or address");

  remove_all_in(shop, ".harvoke/overlay");
  remove_all_in(shop, "missing/entry");
  EXPECT_FALSE(fs::exists(shop / "storage/overlay"));
  EXPECT_TRUE(fs::is_symlink(shop / ".harvoke"));
  EXPECT_TRUE(fs::is_directory(shop / "storage/a/b"));
}

// A set-aside copy of a file whose ACL keeps its group out (the group bits show only the mask)
// keeps the group out too.
TEST(FilesInAFolder, ACopyTakesTheOriginalsAcl) {
  const testing::TempDir dir(kAclFolder);
  const auto file = dir.write("shop/.cursor/mcp.json", "{\"key\": \"secret\"}");
  if (const auto refused = acl_refused(file, kShared)) SKIP_OR_FAIL_UNDER_CI(*refused);
  copy_in(dir.path() / "shop", ".cursor/mcp.json", ".cursor/mcp.json.aside");
  EXPECT_EQ(read_file(dir.path() / "shop/.cursor/mcp.json.aside"), "{\"key\": \"secret\"}");
  EXPECT_EQ(testing::acl_text(dir.path() / "shop/.cursor/mcp.json.aside"), kShared);
}

// The refusal names the link whose own target leads out, and where it leads, whichever links
// inside the folder the way there passes. A target that comes back in by the folder's own name
// is refused too (the walk never enters the parent), told as the step that leads out rather than
// as an inside target said to be outside.
TEST(FilesInAFolder, ARefusalNamesTheLinkThatLeadsOut) {
  const testing::TempDir dir;
  const fs::path shop = dir.path() / "shop";
  const fs::path secret = dir.write("outside/secret", "keep");
  dir.write("shop/inside.txt", "mine");
  fs::create_symlink(".", shop / "here");
  fs::create_symlink("..", shop / "up");
  const auto outside = [&](const std::string& link, const fs::path& target) {
    return (shop / link).string() + " links to " + target.string() + ", outside " + shop.string();
  };
  const auto back_in = [&](const std::string& target) {
    return (shop / ".env").string() + " links to " + target + ", which leads out of " + shop.string() + " through ..";
  };
  const std::pair<std::string, std::string> cases[] = {
      // where .env leads, the refusal
      {"here/here/../outside/secret", outside(".env", secret)},
      {"up/outside/secret", outside("up", dir.path())},
      {"here/up/outside/secret", outside("up", dir.path())},
      {"../shop/inside.txt", back_in("../shop/inside.txt")},
      {"here/../shop/inside.txt", back_in("here/../shop/inside.txt")},
      {"../shop", back_in("../shop")},
      {(shop / "../shop/inside.txt").string(), back_in((shop / "../shop/inside.txt").string())},
  };
  for (const auto& [env, refusal] : cases) {
    fs::create_symlink(env, shop / ".env");
    EXPECT_EQ(error_of([&] { read_text_in(shop, ".env"); }), refusal) << env;
    fs::remove(shop / ".env");
  }
  EXPECT_EQ(read_file(secret), "keep");
}

// The folder is opened as the path given reaches it, as docker mounts it: "link/.." is the
// parent of where the link leads, not the folder the path names before it.
TEST(FilesInAFolder, TheFolderIsTheOneItsPathReaches) {
  const testing::TempDir dir;
  dir.write("real/inner/keep", "");
  dir.write("real/shop/.env", "APP_NAME=Mounted\n");
  dir.write("shop/.env", "APP_NAME=Named\n");
  fs::create_directory_symlink("real/inner", dir.path() / "link");
  EXPECT_EQ(read_bytes_in(dir.path() / "link/../shop", ".env"), "APP_NAME=Mounted\n");
}

TEST(ReadLossyText, ReplacesInvalidBytesOnly) {
  const testing::TempDir dir;
  const auto file = dir.write("config.php", "<?php // caf\xE9 \xC3\xA9\n");
  EXPECT_EQ(read_lossy_text(file), "<?php // caf\xEF\xBF\xBD \xC3\xA9\n");
  EXPECT_EQ(error_of([&] { read_text(file); }), "stream did not contain valid UTF-8");
  EXPECT_EQ(error_of([&] { read_lossy_text(dir.path() / "none"); }), "No such file or directory");
}

}  // namespace
}  // namespace harvoke::files
