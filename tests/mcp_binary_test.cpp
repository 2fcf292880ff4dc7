#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include "mcp_connect.h"
#include "support/error_of.h"
#include "support/temp_dir.h"
#include "text.h"

namespace harvoke::mcp_connect {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;
using testing::error_of;

class McpBinaryTest : public ::testing::Test {
 protected:
  McpBinaryTest() : source_(build_.write("harvoke-mcp", "new build")), named_("HARVOKE_MCP_BINARY", source_.string()) {
    ::chmod(source_.c_str(), 0755);
  }

  fs::path installed() const { return home_.home() / ".harvoke" / "bin" / "harvoke-mcp"; }
  // The time is set last, because writing the content would move it to the present.
  void install_old_copy(fs::file_time_type modified) const {
    fs::create_directories(installed().parent_path());
    std::ofstream(installed()) << "old copy";
    fs::permissions(installed(), fs::perms(0755));
    fs::last_write_time(installed(), modified);
  }
  // The mask drops the file type and keeps the permission bits together with set-id and sticky. A
  // path that cannot be read gives 0, which matches no expected mode.
  static unsigned mode_of(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
  }
  std::vector<std::string> bin_folder() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(installed().parent_path())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // The order matters: members are initialized as declared, source_ needs the folder of build_,
  // and named_ needs the path in source_.
  testing::TempHome home_;
  testing::TempDir build_;
  fs::path source_;
  testing::ScopedEnv named_;
};

TEST_F(McpBinaryTest, AFirstInstallCopiesTheProgramExecutable) {
  EXPECT_EQ(McpConnectManager::install_mcp_binary(), installed());
  EXPECT_EQ(testing::read_file(installed()), "new build");
  EXPECT_EQ(mode_of(installed()), 0755u);
  EXPECT_EQ(bin_folder(), std::vector<std::string>{"harvoke-mcp"});
  EXPECT_TRUE(McpConnectManager::codesign_valid(installed()));
}

TEST_F(McpBinaryTest, OnlyAStrictlyNewerSourceReplacesTheInstalledCopy) {
  const auto source_time = fs::last_write_time(source_);
  struct Case {
    std::string what;
    fs::file_time_type installed_at;
    std::string content;
  };
  const std::vector<Case> cases{
      {"older copy", source_time - hours(1), "new build"},
      {"same time", source_time, "old copy"},
      {"newer copy", source_time + hours(1), "old copy"},
  };
  // Each round puts the old copy back with its own time; the source stays unchanged throughout.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    install_old_copy(c.installed_at);
    McpConnectManager::install_mcp_binary();
    EXPECT_EQ(testing::read_file(installed()), c.content);
  }
}

TEST_F(McpBinaryTest, ACopyThatLostItsExecuteBitIsReplacedThoughItIsNewer) {
  // By time alone this copy would be kept, as in the "newer copy" case above, so only the missing
  // execute bit can cause the replacement.
  install_old_copy(fs::last_write_time(source_) + hours(1));
  fs::permissions(installed(), fs::perms(0644));

  EXPECT_EQ(McpConnectManager::install_mcp_binary(), installed());
  EXPECT_EQ(mode_of(installed()), 0755u);
  EXPECT_EQ(testing::read_file(installed()), "new build");
  EXPECT_EQ(bin_folder(), std::vector<std::string>{"harvoke-mcp"});
}

TEST_F(McpBinaryTest, ANewerSourceIsRenamedOverTheTargetNeverWrittenIntoIt) {
  install_old_copy(fs::last_write_time(source_) - hours(1));
  // A running editor's copy: the same file under another name.
  const fs::path running = home_.home() / "running-copy";
  // Both names share one file, so writing into the target would change the running copy too. A
  // rename gives the target name a new file and leaves the old one to this link.
  fs::create_hard_link(installed(), running);

  McpConnectManager::install_mcp_binary();

  EXPECT_EQ(testing::read_file(running), "old copy");
  EXPECT_EQ(testing::read_file(installed()), "new build");
  EXPECT_FALSE(fs::equivalent(running, installed()));
  EXPECT_EQ(mode_of(installed()), 0755u);
  EXPECT_EQ(bin_folder(), std::vector<std::string>{"harvoke-mcp"});
}

TEST_F(McpBinaryTest, AFailedCopyNamesBothPathsAndLeavesNothingBehind) {
  install_old_copy(fs::last_write_time(source_) - hours(1));
  fs::remove(source_);
  // A folder takes the source's name: the path still exists, but it cannot be copied as a program.
  fs::create_directories(source_);
  // The future time makes the folder newer than the installed copy; otherwise the old copy would
  // be kept and no copying attempted.
  fs::last_write_time(source_, fs::file_time_type::clock::now() + hours(2));

  EXPECT_EQ(error_of([] { McpConnectManager::install_mcp_binary(); }),
            "Failed to copy " + source_.string() + " to " + installed().string());
  EXPECT_EQ(testing::read_file(installed()), "old copy");
  EXPECT_EQ(bin_folder(), std::vector<std::string>{"harvoke-mcp"});
}

TEST_F(McpBinaryTest, WithoutASourceTheDeveloperIsToldHowToBuildIt) {
  // The variable names a missing file, and nothing named harvoke-mcp lies beside the test.
  testing::ScopedEnv missing("HARVOKE_MCP_BINARY", (build_.path() / "missing").string());
  const std::string message = error_of([] { McpConnectManager::install_mcp_binary(); });
  EXPECT_TRUE(text::starts_with(message, "Could not find harvoke-mcp binary. ")) << message;
  EXPECT_TRUE(text::contains(message, "HARVOKE_MCP_BINARY")) << message;
}

TEST_F(McpBinaryTest, SigningRefusesAPathThatIsNotText) {
  // The bad byte is shown as the replacement character, so the message itself stays valid UTF-8.
  EXPECT_EQ(error_of([] { McpConnectManager::sign_mcp_binary("/tmp/bad\xff"); }),
            "Invalid MCP binary path: /tmp/bad\xEF\xBF\xBD");
}

}  // namespace
}  // namespace harvoke::mcp_connect
