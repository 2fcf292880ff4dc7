#include <sys/acl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform.h"
#include "support/acl_text.h"
#include "support/ordinary_user.h"
#include "support/temp_dir.h"

namespace harvoke::platform {
namespace {

namespace fs = std::filesystem;
using testing::acl_text;

constexpr uint32_t kContainerUser = 33;
const FileOwner kOwner{1000, 1000};

class PlatformSharingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (acl_get_file(dir_.path().c_str(), ACL_TYPE_ACCESS) == nullptr) GTEST_SKIP() << "no ACLs on the temporary folder";
  }
  // A folder with a file, an executable file, a subfolder and a link pointing out of it.
  fs::path tree() {
    dir_.write("tree/logs/app.log", "line\n");
    dir_.write("tree/run.sh", "#!/bin/sh\n");
    dir_.write("outside.txt", "mine\n");
    fs::permissions(dir_.path() / "tree" / "run.sh", fs::perms::owner_exec, fs::perm_options::add);
    fs::create_symlink(dir_.path() / "outside.txt", dir_.path() / "tree" / "link");
    return dir_.path() / "tree";
  }

  testing::TempDir dir_;
};

TEST_F(PlatformSharingTest, ATreeIsSharedWithBothUsersAndPassesItOnToWhatIsMadeInIt) {
  const fs::path tree = this->tree();
  share_for_writing(dir_.path(), "tree", kContainerUser, kOwner, ShareDepth::Tree);

  const std::string folder = "u::rwx,u:33:rwx,u:1000:rwx,g::r-x,m::rwx,o::r-x";
  EXPECT_EQ(acl_text(tree), folder);
  EXPECT_EQ(acl_text(tree, ACL_TYPE_DEFAULT), folder);
  EXPECT_EQ(acl_text(tree / "logs", ACL_TYPE_DEFAULT), folder);
  EXPECT_EQ(acl_text(tree / "logs" / "app.log"), "u::rw-,u:33:rw-,u:1000:rw-,g::r--,m::rw-,o::r--");
  EXPECT_EQ(acl_text(tree / "run.sh"), "u::rwx,u:33:rwx,u:1000:rwx,g::r--,m::rwx,o::r--");
  // A link is not followed out of the tree.
  EXPECT_EQ(acl_text(dir_.path() / "outside.txt"), "u::rw-,g::r--,o::r--");

  // What a container makes later (a log opened 0666) inherits both users, read and write
  // through the mask.
  dir_.write("tree/logs/new.log", "");
  EXPECT_EQ(acl_text(tree / "logs" / "new.log"), "u::rw-,u:33:rwx,u:1000:rwx,g::r-x,m::rw-,o::r--");

  // Sharing again changes nothing.
  share_for_writing(dir_.path(), "tree", kContainerUser, kOwner, ShareDepth::Tree);
  EXPECT_EQ(acl_text(tree), folder);
}

TEST_F(PlatformSharingTest, AnEntryIsSharedAloneAndMissingPathsAreLeft) {
  const fs::path tree = this->tree();
  share_for_writing(dir_.path(), "tree", kContainerUser, kOwner, ShareDepth::Entry);
  EXPECT_EQ(acl_text(tree), "u::rwx,u:33:rwx,u:1000:rwx,g::r-x,m::rwx,o::r-x");
  EXPECT_EQ(acl_text(tree, ACL_TYPE_DEFAULT), "");
  EXPECT_EQ(acl_text(tree / "run.sh"), "u::rwx,g::r--,o::r--");

  EXPECT_NO_THROW(share_for_writing(dir_.path(), "missing", kContainerUser, kOwner, ShareDepth::Tree));

  // The folder itself.
  share_for_writing(tree, "", kContainerUser, kOwner, ShareDepth::Entry);
  EXPECT_EQ(acl_text(tree), "u::rwx,u:33:rwx,u:1000:rwx,g::r-x,m::rwx,o::r-x");
}

// A container may replace a folder of the project by a link at any time: neither the shared
// entry, nor a folder on the way to it, nor one in its tree leads outside the project.
TEST_F(PlatformSharingTest, LinksToFoldersOutsideTheProjectAreNeverFollowed) {
  dir_.write("outside/secret/notes.txt", "mine\n");
  dir_.write("project/bootstrap/app.php", "");
  dir_.write("project/storage/logs/app.log", "");
  const fs::path outside = dir_.path() / "outside";
  const fs::path project = dir_.path() / "project";
  fs::create_symlink(outside, project / "cache");
  fs::create_symlink(outside, project / "storage" / "framework");
  fs::create_symlink(outside, project / "database");
  const std::string untouched_outside = acl_text(outside);
  const std::string untouched_folder = acl_text(outside / "secret");
  const std::string untouched_file = acl_text(outside / "secret" / "notes.txt");

  share_for_writing(project, "cache", kContainerUser, kOwner, ShareDepth::Tree);
  share_for_writing(project, "storage", kContainerUser, kOwner, ShareDepth::Tree);
  share_for_writing(project, "database/secret", kContainerUser, kOwner, ShareDepth::Tree);
  share_for_writing(project, "../outside", kContainerUser, kOwner, ShareDepth::Tree);

  EXPECT_EQ(acl_text(outside), untouched_outside);
  EXPECT_EQ(acl_text(outside, ACL_TYPE_DEFAULT), "");
  EXPECT_EQ(acl_text(outside / "secret"), untouched_folder);
  EXPECT_EQ(acl_text(outside / "secret" / "notes.txt"), untouched_file);
  // The project's own tree is still shared.
  EXPECT_EQ(acl_text(project / "storage" / "logs" / "app.log"), "u::rw-,u:33:rw-,u:1000:rw-,g::r--,m::rw-,o::r--");
}

// A file of the user's elsewhere may have a second name in the project (code the user runs may
// link it there): sharing, done by the user, leaves such a file as it is.
TEST_F(PlatformSharingTest, AFileWithASecondNameIsLeftAsItIs) {
  const fs::path outside = dir_.write("home/notes.txt", "mine\n");
  const fs::path project = dir_.path() / "project";
  dir_.write("project/storage/logs/app.log", "");
  fs::permissions(outside, fs::perms(0600));
  fs::create_hard_link(outside, project / "storage" / "logs" / "notes.txt");
  testing::give_to_ordinary_user(dir_.path());

  EXPECT_EQ(testing::as_ordinary_user([&] {
              share_for_writing(project, "storage", kContainerUser, kOwner, ShareDepth::Tree);
            }),
            std::nullopt);
  EXPECT_EQ(acl_text(outside), "u::rw-,g::---,o::---");
  EXPECT_EQ(acl_text(project / "storage" / "logs" / "app.log"), "u::rw-,u:33:rw-,u:1000:rw-,g::r--,m::rw-,o::r--");
}

TEST_F(PlatformSharingTest, ContainerWritesKeepTheFolderOwner) {
  struct stat info {};
  ASSERT_EQ(::stat(dir_.path().c_str(), &info), 0);
  const auto owner = owner_of_container_writes(dir_.path());
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->uid, info.st_uid);
  EXPECT_EQ(owner->gid, info.st_gid);
  EXPECT_FALSE(owner_of_container_writes(dir_.path() / "missing"));
}

}  // namespace
}  // namespace harvoke::platform
