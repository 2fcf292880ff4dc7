// harvoke-mcp while every worker is busy: a stand-in docker holds each tool call until the test
// lets go, and the server still answers ping and tools/list before that; a call that never ends
// is called off by the client's cancellation or by the end of its input.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "support/fake_tools.h"
#include "support/mcp_handler.h"
#include "support/mcp_process.h"
#include "text.h"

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
    if (answer["id"] == ping) {
      EXPECT_EQ(answer["result"], Json::object());
    }
    if (answer["id"] == listing) {
      EXPECT_EQ(answer["result"]["tools"].size(), 7u);
    }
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

// Whether the process still runs (a zombie has ended).
bool alive(int pid) {
  if (::kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pid_field, name, state;
  return !(stat >> pid_field >> name >> state) || state != "Z";
}

std::vector<testing::FakeCall> exec_calls(const testing::FakeTools& fakes) {
  std::vector<testing::FakeCall> execs;
  for (auto& call : fakes.calls()) {
    if (!call.args.empty() && call.args.front() == "exec") execs.push_back(std::move(call));
  }
  return execs;
}

// The docker execs the server has started, once there are `count` of them.
std::vector<testing::FakeCall> wait_for_execs(const testing::FakeTools& fakes, std::size_t count) {
  for (int i = 0; i < 2000; ++i) {
    if (auto execs = exec_calls(fakes); execs.size() >= count) return execs;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ADD_FAILURE() << "the server started fewer than " << count << " docker execs";
  return exec_calls(fakes);
}

Json exec_call(const std::string& command) {
  return {{"name", "exec"}, {"arguments", {{"command", command}}}};
}

// A container that runs, and a docker exec in it that never ends until the gate is released.
class McpNeverEndingCallTest : public ::testing::Test {
 protected:
  McpNeverEndingCallTest() {
    fakes_.on("docker", {"inspect", "-f"}, {.out = "true\n"});
    fakes_.on("docker", {"exec"}, {.gate = gate_.path()});
  }

  testing::TempHome home_;
  testing::FakeTools fakes_{{"docker"}};
  models::Project project_ = testing::stored_project("Shop", "/code/shop");
  testing::FakeGate gate_;
};

TEST_F(McpNeverEndingCallTest, EndOfInputEndsTheRunningCallsProcessesAndTheServerAtOnce) {
  testing::McpProcess server(HARVOKE_MCP_PROGRAM, project_.id);
  server.initialize();
  const int first = server.send_request("tools/call", exec_call("php artisan queue:listen"));
  const int second = server.send_request("tools/call", exec_call("tail -f storage/logs/laravel.log"));
  const auto execs = wait_for_execs(fakes_, 2);

  EXPECT_EQ(server.finish_within(std::chrono::seconds(1)), 0) << "the server did not exit within a second";
  for (const auto& exec : execs) EXPECT_FALSE(alive(exec.pid)) << "docker " << text::join(exec.args, " ");
  // A client that only closed its side still reads why, not what the ended docker left behind.
  std::set<int> ended;
  for (int i = 0; i < 2; ++i) {
    const Json answer = server.next_message();
    EXPECT_EQ(answer["error"]["message"], "The call was ended because the client closed its input.") << answer.dump();
    ended.insert(answer["id"].get<int>());
  }
  EXPECT_EQ(ended, (std::set<int>{first, second}));
}

TEST_F(McpNeverEndingCallTest, ACancelledCallEndsItsProcessAndFreesItsWorkerWithoutAnAnswer) {
  testing::McpProcess server(HARVOKE_MCP_PROGRAM, project_.id);
  server.initialize();
  // Every worker holds a call; each command has its own length, which docker is told.
  const std::size_t workers = std::max(2u, std::thread::hardware_concurrency());
  std::vector<int> calls;
  for (std::size_t i = 1; i <= workers; ++i) {
    calls.push_back(server.send_request("tools/call", exec_call(std::string(i, 'x'))));
  }
  const auto execs = wait_for_execs(fakes_, workers);
  const int waiting = server.send_request("tools/call", {{"name", "list_projects"}, {"arguments", Json::object()}});

  server.notify("notifications/cancelled", {{"requestId", calls.front()}, {"reason", "the user stopped it"}});
  const Json answer = server.next_message();
  EXPECT_EQ(answer["id"], waiting) << answer.dump();
  EXPECT_TRUE(answer.contains("result")) << answer.dump();
  for (const auto& exec : execs) {
    EXPECT_EQ(alive(exec.pid), exec.args.at(7) != "1") << "docker " << text::join(exec.args, " ");
  }

  // The others still run and answer once docker does; the cancelled one never answers.
  gate_.release();
  std::set<int> answered;
  for (std::size_t i = 1; i < workers; ++i) answered.insert(server.next_message()["id"].get<int>());
  EXPECT_EQ(answered, std::set<int>(calls.begin() + 1, calls.end()));
  EXPECT_EQ(server.request("ping", Json::object())["result"], Json::object()) << "nothing else came first";
  EXPECT_EQ(server.finish(), 0);
}

}  // namespace
}  // namespace harvoke
