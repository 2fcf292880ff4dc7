// harvoke-mcp while every worker is busy: a stand-in docker holds each tool call until the test
// lets go, and the server still answers ping and tools/list before that.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <thread>

#include "support/fake_tools.h"
#include "support/mcp_handler.h"
#include "support/mcp_process.h"

namespace harvoke {
namespace {

// The threads the process runs now.
std::size_t thread_count(pid_t pid) {
  const auto tasks = std::filesystem::path("/proc") / std::to_string(pid) / "task";
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(tasks), {}));
}

TEST(McpWhileBusy, PingAndToolsListAreAnsweredWhileEveryWorkerWaitsForDocker) {
  testing::TempHome home;
  testing::FakeTools fakes{{"docker"}};
  const auto project = testing::stored_project("Shop", "/code/shop");
  testing::McpProcess server(HARVOKE_MCP_PROGRAM, project.id);
  // Declared after the server, so a failing test lets docker go before it waits for the server.
  testing::FakeGate gate;
  fakes.on("docker", {}, {.gate = gate.path()});

  server.initialize();
  EXPECT_EQ(server.request("tools/list", Json::object())["result"]["tools"].size(), 7u);
  if (std::filesystem::exists("/proc/self/task")) {
    EXPECT_EQ(thread_count(server.pid()), 1u) << "no worker starts before the first tool call";
  }

  // One call more than the server has workers: every worker holds one, one waits in the queue.
  const std::size_t workers = std::max(2u, std::thread::hardware_concurrency());
  std::set<int> calls;
  for (std::size_t i = 0; i <= workers; ++i) {
    calls.insert(server.send_request("tools/call", {{"name", "status"}, {"arguments", Json::object()}}));
  }
  const int ping = server.send_request("ping", Json::object());
  const int listing = server.send_request("tools/list", Json::object());

  // The stand-in docker has not answered yet, so nothing but these two can come first.
  std::set<int> answered;
  while (answered.size() < 2) {
    const Json answer = server.next_message();
    ASSERT_FALSE(calls.contains(answer["id"].get<int>())) << "a tool call ended before docker was released";
    answered.insert(answer["id"].get<int>());
    if (answer["id"] == ping) EXPECT_EQ(answer["result"], Json::object());
    if (answer["id"] == listing) EXPECT_EQ(answer["result"]["tools"].size(), 7u);
  }
  EXPECT_EQ(answered, (std::set<int>{ping, listing}));

  gate.release();
  std::set<int> finished;
  while (finished.size() < calls.size()) {
    const Json answer = server.next_message();
    EXPECT_TRUE(answer.contains("result")) << answer.dump();
    finished.insert(answer["id"].get<int>());
  }
  EXPECT_EQ(finished, calls);
  EXPECT_EQ(server.finish(), 0);
}

}  // namespace
}  // namespace harvoke
