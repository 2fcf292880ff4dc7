/*
 * Writes the install and environment logs under a temporary home and compares their raw bytes and
 * tails with literal text. The fixture can plant arbitrary bytes in the environment log, so
 * reading is tested apart from appending. The last test blocks the data folder and expects the
 * calls to return normally.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "environment_log.h"
#include "install_log.h"
#include "support/temp_dir.h"

namespace harvoke {
namespace {

using environment_log::EnvironmentLog;
using install_log::InstallLog;
using Lines = std::vector<std::string>;

class LogsTest : public ::testing::Test {
 protected:
  // Creates the folder first, because an output stream does not, and truncates, so each case reads
  // its own bytes alone.
  void write_env_log(const std::string& bytes) {
    std::filesystem::create_directories(EnvironmentLog::path().parent_path());
    std::ofstream(EnvironmentLog::path(), std::ios::binary | std::ios::trunc) << bytes;
  }
  testing::TempHome home_;
};

TEST_F(LogsTest, BothFilesLiveInTheHarvokeDataFolder) {
  EXPECT_EQ(InstallLog::path(), home_.data_dir() / "harvoke" / "install.log");
  EXPECT_EQ(EnvironmentLog::path(), home_.data_dir() / "harvoke" / "environment.log");
}

TEST_F(LogsTest, TailReadsTheLastLines) {
  struct Case {
    std::string bytes;
    uint32_t count;
    Lines expected;
  };
  // A final newline ends a line instead of opening an empty one: "a\nb\n" gives two lines and "\n"
  // gives one empty line. One byte that is not UTF-8 empties the whole answer, even the good "ok"
  // before it.
  const std::vector<Case> cases = {
      {"a\r\nb\n\nc", 10, {"a", "b", "", "c"}},
      {"a\nb\n", 10, {"a", "b"}},
      {"a\nb\nc\n", 2, {"b", "c"}},
      {"a\nb\n", 0, {}},
      {"\n", 10, {""}},
      {"", 10, {}},
      {"ok\n\xff\n", 10, {}},
      {"caf\xc3\xa9\n", 10, {"café"}},
  };
  for (const auto& c : cases) {
    write_env_log(c.bytes);
    EXPECT_EQ(EnvironmentLog::tail(c.count), c.expected) << ::testing::PrintToString(c.bytes);
  }
  std::filesystem::remove(EnvironmentLog::path());
  EXPECT_EQ(EnvironmentLog::tail(10), Lines{});
}

TEST_F(LogsTest, AppendCreatesTheFolderAndWritesWholeLines) {
  ASSERT_FALSE(std::filesystem::exists(home_.data_dir()));
  InstallLog::append("first");
  InstallLog::append("");
  InstallLog::append("two\nlines");
  EXPECT_EQ(testing::read_file(InstallLog::path()), "first\n\ntwo\nlines\n");
}

TEST_F(LogsTest, ClearLeavesOnlyTheBanner) {
  InstallLog::append("old");
  InstallLog::clear();
  EXPECT_EQ(testing::read_file(InstallLog::path()), "--- Harvoke install session ---\n");

  EnvironmentLog::append("old");
  EnvironmentLog::clear("Shop");
  EXPECT_EQ(testing::read_file(EnvironmentLog::path()), "--- Building environment: Shop ---\n");
  EnvironmentLog::append("→ Create network…");
  // Asking for one line leaves out the banner, which is still the line above.
  EXPECT_EQ(EnvironmentLog::tail(1), Lines{"→ Create network…"});
}

TEST_F(LogsTest, FailuresAreSwallowed) {
  // The data folder is a file: nothing can be created below it.
  std::filesystem::create_directories(home_.data_dir().parent_path());
  std::ofstream(home_.data_dir()) << "not a folder";
  InstallLog::append("lost");
  InstallLog::clear();
  EnvironmentLog::clear("Shop");
  EXPECT_EQ(InstallLog::tail(10), Lines{});
}

}  // namespace
}  // namespace harvoke
