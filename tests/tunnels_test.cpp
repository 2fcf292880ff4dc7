/*
 * Checks the file that maps project ids to the process id and address of their tunnels. Each test
 * works in its own temporary home, either going through the store's calls or writing the file by
 * hand to see how it is read. The tests fix three things: the exact format on disk, which process
 * ids count as a running tunnel, and what happens with damaged files, parallel changes and failed
 * writes.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <thread>
#include <vector>

#include "error.h"
#include "support/fake_tunnel.h"
#include "support/temp_dir.h"
#include "tunnels.h"

namespace harvoke {
namespace {

using tunnels::TunnelRecord;
using tunnels::TunnelRecords;
using tunnels::TunnelStore;

// The id of a process that has ended and been reaped.
uint32_t dead_pid() {
  // The child leaves with _exit, so it neither runs the exit handlers nor flushes the output
  // buffers it copied from the test program. Without waitpid it would stay as a zombie whose id
  // still exists.
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return static_cast<uint32_t>(child);
}

// An id that is surely alive but does not belong to cloudflared, which tells the check for a live
// process from the check for a tunnel.
uint32_t own_pid() { return static_cast<uint32_t>(getpid()); }

// The stream is a temporary, so it is flushed and closed when the statement ends and the content
// can be read right after the call.
void put(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

class TunnelStoreTest : public ::testing::Test {
 protected:
  // Built from the temporary home and not from TunnelStore::path, so the path test compares two
  // separate results.
  std::filesystem::path file() const { return home.data_dir() / "harvoke" / "tunnels.json"; }
  void write_file(const std::string& content) const { put(file(), content); }

  testing::TempHome home;
};

TEST_F(TunnelStoreTest, LivesBesideTheDatabaseInTheDataFolder) { EXPECT_EQ(TunnelStore::path(), file()); }

TEST_F(TunnelStoreTest, MissingFileReadsEmptyAndOnlyCleanupCreatesIt) {
  EXPECT_EQ(TunnelStore::record("p1"), std::nullopt);
  TunnelStore::clear("p1");
  EXPECT_FALSE(std::filesystem::exists(file()));

  TunnelStore::cleanup_stale();
  EXPECT_EQ(testing::read_file(file()), "{}");
}

TEST_F(TunnelStoreTest, SaveWritesPrettyObjectsAndReplacesOnlyItsOwnEntry) {
  TunnelStore::save("p1", {41, "https://old.example"});
  TunnelStore::save("p2", {42, "https://b.example"});
  // The second save for p1 replaces pid 41 with 43 and must leave p2 alone.
  TunnelStore::save("p1", {43, "https://a.example"});

  EXPECT_EQ(testing::read_file(file()),
            "{\n"
            "  \"p1\": {\n"
            "    \"pid\": 43,\n"
            "    \"url\": \"https://a.example\"\n"
            "  },\n"
            "  \"p2\": {\n"
            "    \"pid\": 42,\n"
            "    \"url\": \"https://b.example\"\n"
            "  }\n"
            "}");
  EXPECT_EQ(TunnelStore::record("p1"), (TunnelRecord{43, "https://a.example"}));
  EXPECT_EQ(TunnelStore::record("p2"), (TunnelRecord{42, "https://b.example"}));
  // Project ids are compared with case.
  EXPECT_EQ(TunnelStore::record("P1"), std::nullopt);

  TunnelStore::clear("p1");
  EXPECT_EQ(TunnelStore::load_records(), (TunnelRecords{{"p2", {42, "https://b.example"}}}));
}

TEST_F(TunnelStoreTest, AnyDefectReadsTheWholeFileAsEmpty) {
  // Put beside a defect in several cases to show that a sound record is dropped too, not rescued.
  const std::string good = R"("good": {"pid": 7, "url": "https://g.example"})";
  const struct {
    const char* name;
    std::string content;
  } cases[] = {
      {"not json", "pid=7"},
      {"outer array", "[]"},
      {"one bad record beside a good one", "{" + good + R"(, "bad": {"pid": 8})" + "}"},
      {"pid above 32 bits", "{" + good + R"(, "x": {"pid": 4294967296, "url": "u"})" + "}"},
      {"negative pid", R"({"x": {"pid": -1, "url": "u"}})"},
      {"fractional pid", R"({"x": {"pid": 1.5, "url": "u"}})"},
      {"url not text", R"({"x": {"pid": 1, "url": 5}})"},
      {"repeated member", R"({"x": {"pid": 1, "pid": 2, "url": "u"}})"},
      {"pair of three", R"({"x": [1, "u", 3]})"},
      {"record as text", R"({"x": "u"})"},
      {"text after the closing brace", "{" + good + "} x"},
      {"invalid UTF-8", "{" + good + ", \"\xff\": [1, \"u\"]}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(c.content);
    EXPECT_TRUE(TunnelStore::load_records().empty());
    EXPECT_EQ(TunnelStore::record("good"), std::nullopt);
  }
}

TEST_F(TunnelStoreTest, AcceptsThePairFormExtraMembersAndWritesObjectsBack) {
  // A repeated project id keeps its last record.
  write_file(R"({"a": [9, "https://stale.example"], "b": {"url": "https://b.example", "pid": 2, "note": 1},)"
             R"( "a": [4294967295, "https://a.example"]}  )"
             "\n");
  // The first "a" with pid 9 loses to the later one, whose 4294967295 is the largest pid that fits
  // 32 bits; one more is a defect in the test above. The extra "note" is ignored.
  EXPECT_EQ(TunnelStore::load_records(), (TunnelRecords{{"a", {4294967295u, "https://a.example"}},
                                                        {"b", {2, "https://b.example"}}}));

  // Saving one record rewrites the whole file, so "a", read as a pair, is written back as an
  // object.
  TunnelStore::save("c", {3, "https://c.example"});
  EXPECT_NE(testing::read_file(file()).find("\"a\": {\n    \"pid\": 4294967295,"), std::string::npos);
}

TEST_F(TunnelStoreTest, PidTestOnlyAnswersForLiveProcessesOfThisUser) {
  EXPECT_TRUE(TunnelStore::is_pid_running(own_pid()));
  EXPECT_FALSE(TunnelStore::is_pid_running(dead_pid()));
  // 0 and ids beyond pid_t would reach a process group or every process.
  EXPECT_FALSE(TunnelStore::is_pid_running(0));
  // Turned into a signed 32-bit pid_t, this value is -1, which kill takes as every process it may
  // signal.
  EXPECT_FALSE(TunnelStore::is_pid_running(UINT32_MAX));
}

TEST_F(TunnelStoreTest, ATunnelRunsOnlyWhileItsIdBelongsToCloudflared) {
  const testing::LiveTunnelProcess tunnel;
  EXPECT_TRUE(TunnelStore::is_tunnel_running(tunnel.pid()));
  // A live program that is not cloudflared (this test), and no process at all.
  EXPECT_FALSE(TunnelStore::is_tunnel_running(own_pid()));
  EXPECT_FALSE(TunnelStore::is_tunnel_running(dead_pid()));
  EXPECT_FALSE(TunnelStore::is_tunnel_running(0));
}

TEST_F(TunnelStoreTest, CleanupKeepsOnlyLiveTunnels) {
  const testing::LiveTunnelProcess tunnel;
  TunnelStore::save("live", {tunnel.pid(), "https://live.example"});
  // This id passes the check for a live process, so only the check for cloudflared can remove it.
  TunnelStore::save("reused", {own_pid(), "https://reused.example"});
  TunnelStore::save("dead", {dead_pid(), "https://dead.example"});

  TunnelStore::cleanup_stale();
  EXPECT_EQ(TunnelStore::load_records(), (TunnelRecords{{"live", {tunnel.pid(), "https://live.example"}}}));
}

TEST_F(TunnelStoreTest, ChangesAtTheSameTimeLoseNoRecord) {
  // Each project's tunnel is saved, and every other one cleared, by its own thread at once.
  constexpr int kProjects = 8;
  std::vector<std::thread> threads;
  for (int i = 0; i < kProjects; ++i) {
    threads.emplace_back([i] {
      const std::string id = "p" + std::to_string(i);
      for (int round = 0; round < 20; ++round) {
        TunnelStore::save(id, {own_pid(), "https://" + id + ".trycloudflare.com"});
        // Odd threads clear after each save but the last, in round 19, so all eight projects end
        // with a record. A change that read the file before another thread's write and stored it
        // afterwards would lose one.
        if (i % 2 == 1 && round < 19) TunnelStore::clear(id);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(TunnelStore::load_records().size(), static_cast<size_t>(kProjects));
}

TEST_F(TunnelStoreTest, WriteFailuresReachSaveOnly) {
  // A file where the data folder should be makes every write fail.
  put(file().parent_path(), "");

  // The error must carry a message and a chain of exactly one entry; cleanup_stale below meets the
  // same obstacle and must not throw.
  try {
    TunnelStore::save("p1", {1, "u"});
    FAIL() << "save succeeded";
  } catch (const Error& error) {
    EXPECT_EQ(error.chain().size(), 1u);
    EXPECT_FALSE(error.message().empty());
  }
  EXPECT_NO_THROW(TunnelStore::cleanup_stale());
}

}  // namespace
}  // namespace harvoke
