// harvoke-mcp while every worker is busy: a stand-in docker holds each tool call until the test
// lets go, and the server still answers ping and tools/list before that; a call that never ends
// is called off by the client's cancellation or by the end of its input. A start or stop runs to
// its end through a cancel, holding the project against any other start, stop, rebuild or
// delete; the end of input stores where it got.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "app_state.h"
#include "db.h"
#include "environment_log.h"
#include "interrupted_starts.h"
#include "support/command_calls.h"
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

bool ends_within(int pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (alive(pid) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return !alive(pid);
}

// The docker calls whose arguments start with `prefix`.
std::vector<testing::FakeCall> calls_starting(const testing::FakeTools& fakes, const testing::Args& prefix) {
  std::vector<testing::FakeCall> found;
  for (auto& call : fakes.calls()) {
    if (call.args.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), call.args.begin())) {
      found.push_back(std::move(call));
    }
  }
  return found;
}

// Those the server has started, once there are `count` of them.
std::vector<testing::FakeCall> wait_for_calls(const testing::FakeTools& fakes, const testing::Args& prefix,
                                              std::size_t count) {
  for (int i = 0; i < 2000; ++i) {
    if (auto found = calls_starting(fakes, prefix); found.size() >= count) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ADD_FAILURE() << "the server started fewer than " << count << " docker " << text::join(prefix, " ");
  return calls_starting(fakes, prefix);
}

// How long a test waits for an answer that needs no slow work.
constexpr std::chrono::seconds kPromptAnswer{10};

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
  const auto execs = wait_for_calls(fakes_, {"exec"}, 2);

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
  const auto execs = wait_for_calls(fakes_, {"exec"}, workers);
  const int waiting = server.send_request("tools/call", {{"name", "list_projects"}, {"arguments", Json::object()}});

  server.notify("notifications/cancelled", {{"requestId", calls.front()}, {"reason", "the user stopped it"}});
  // A cancel that frees no worker leaves the waiting call without one: no answer in time.
  const Json answer = server.next_message(kPromptAnswer);
  EXPECT_EQ(answer["id"], waiting) << answer.dump();
  EXPECT_TRUE(answer.contains("result")) << answer.dump();
  // The waiting call may have been answered before the cancelled call's docker was gone.
  for (const auto& exec : execs) {
    const bool cancelled = exec.args.at(7) == "1";
    EXPECT_TRUE(cancelled ? ends_within(exec.pid, kPromptAnswer) : alive(exec.pid))
        << "docker " << text::join(exec.args, " ");
  }

  // The others still run and answer once docker does; the cancelled one never answers.
  gate_.release();
  std::set<int> answered;
  for (std::size_t i = 1; i < workers; ++i) answered.insert(server.next_message(kPromptAnswer)["id"].get<int>());
  EXPECT_EQ(answered, std::set<int>(calls.begin() + 1, calls.end()));
  const int ping = server.send_request("ping", Json::object());
  EXPECT_EQ(server.next_message(kPromptAnswer)["id"], ping) << "nothing else came first";
  EXPECT_EQ(server.finish(), 0);
}

// A start or stop still waiting for a worker when the input ends never begins: the project keeps
// what it had, and the call is answered as ended.
TEST_F(McpNeverEndingCallTest, AStartOrStopStillWaitingForAWorkerAtTheEndOfInputNeverBegins) {
  const testing::TempDir folder;
  project_.path = folder.path().string();
  project_.status = models::ProjectStatus::Running;
  db::Database::open().update_project(project_);
  const std::size_t workers = std::max(2u, std::thread::hardware_concurrency());
  std::size_t started = 0;
  for (const char* tool : {"start", "stop"}) {
    SCOPED_TRACE(tool);
    testing::McpProcess server(HARVOKE_MCP_PROGRAM, project_.id);
    server.initialize();
    for (std::size_t i = 1; i <= workers; ++i) server.send_request("tools/call", exec_call(std::string(i, 'x')));
    started += workers;
    wait_for_calls(fakes_, {"exec"}, started);
    const int waiting = server.send_request("tools/call", {{"name", tool}, {"arguments", Json::object()}});
    // Answered once the waiting call has been read.
    const int ping = server.send_request("ping", Json::object());
    ASSERT_EQ(server.next_message(kPromptAnswer)["id"], ping);

    // Ending every worker's processes may take a while on a loaded machine: the point is that
    // it exits, and a server killed mid-line would leave nothing to read.
    ASSERT_EQ(server.finish_within(std::chrono::seconds(20)), 0) << "the server did not exit";
    bool answered = false;
    for (const auto& answer : server.messages_until_closed()) {
      if (answer["id"] != waiting) continue;
      answered = true;
      EXPECT_EQ(answer["error"]["message"], "The call was ended because the client closed its input.");
    }
    EXPECT_TRUE(answered);
    EXPECT_EQ(db::Database::open().get_project(project_.id)->status, models::ProjectStatus::Running);
    EXPECT_FALSE(interrupted_starts::marked(project_.id));
  }
}

// A JavaScript project whose app runs, in a folder of its own, served by harvoke-mcp; one docker
// call of its start or stop, the first that starts with `held`, does not end until the gate is
// released.
struct McpLifecycleWorld {
  explicit McpLifecycleWorld(const testing::Args& held_call) : held(held_call) {
    project.stack = models::ProjectStack::Javascript;
    project.status = models::ProjectStatus::Running;
    project.url = "http://localhost:49153";
    db::Database::open().update_project(project);
    fakes.on("docker", held, {.gate = gate.path()}, 1);
    fakes.on("docker", {"ps", "-a"}, {.out = "harvoke-shop-app|node|Up 1 minute|127.0.0.1:49153->5173/tcp\n"});
    fakes.on_regex("docker", R"(inspect -f \{\{\.State\.Running\}\} .*)", {.out = "true\n"});
    fakes.on("docker", {"port", "harvoke-shop-app", "5173"}, {.out = "127.0.0.1:49153\n"});
    server.initialize();
  }

  // Calls the tool; answers its request id once the held docker call has started.
  int call(const std::string& tool) {
    const int id = server.send_request("tools/call", {{"name", tool}, {"arguments", Json::object()}});
    held_pid = wait_for_calls(fakes, held, 1).front().pid;
    return id;
  }

  models::Project stored() const { return *db::Database::open().get_project(project.id); }

  testing::TempHome home;
  testing::FakeTools fakes{{"docker"}};
  testing::TempDir folder;
  models::Project project = testing::stored_project("Shop", folder.path().string());
  testing::McpProcess server{HARVOKE_MCP_PROGRAM, project.id};
  // After the server, so a failing test lets docker go before it waits for the server.
  testing::FakeGate gate;
  testing::Args held;
  int held_pid = 0;
};

struct LifecycleCase {
  std::string tool;
  testing::Args held;  // the start's second step, the stop's first container
  models::ProjectStatus outcome;  // stored once it ran to its end
  std::string interrupted;  // the reason a status gives once it was cut off
};

const LifecycleCase kLifecycleCases[] = {
    {"start", {"run"}, models::ProjectStatus::Running,
     "The last build was interrupted before it finished. Rebuild to finish it."},
    {"stop", {"stop"}, models::ProjectStatus::Stopped,
     "The last stop was interrupted before it finished. Stop again or Rebuild to finish it."},
};

TEST(McpLifecycleCall, ACancelledStartOrStopRunsToItsEndStoresItsOutcomeAndIsNotAnswered) {
  for (const auto& c : kLifecycleCases) {
    SCOPED_TRACE(c.tool);
    McpLifecycleWorld world(c.held);
    const int call = world.call(c.tool);
    world.server.notify("notifications/cancelled", {{"requestId", call}, {"reason", "timed out"}});
    // Answered after the cancel was read: whatever the cancel ends has been ended by then.
    const int ping = world.server.send_request("ping", Json::object());
    EXPECT_EQ(world.server.next_message(kPromptAnswer)["id"], ping);
    EXPECT_TRUE(alive(world.held_pid)) << "the cancel cut the " << c.tool << " short";

    world.gate.release();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (world.stored().status != c.outcome && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(world.stored().status, c.outcome);
    EXPECT_EQ(world.server.finish(), 0);
    for (const auto& message : world.server.messages_until_closed()) EXPECT_NE(message["id"], call) << message.dump();
  }
}

TEST(McpLifecycleCall, TheEndOfInputDuringAStartOrStopStoresWhereItGotBeforeTheServerExits) {
  for (const auto& c : kLifecycleCases) {
    SCOPED_TRACE(c.tool);
    McpLifecycleWorld world(c.held);
    const int call = world.call(c.tool);

    EXPECT_EQ(world.server.finish_within(std::chrono::seconds(2)), 0) << "the server did not exit within 2 s";
    EXPECT_FALSE(alive(world.held_pid));
    const auto answers = world.server.messages_until_closed();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]["id"], call);
    EXPECT_EQ(answers[0]["error"]["message"], "The call was ended because the client closed its input.");
    // Half-built or half-removed: neither running nor stopped, and a start is never left "starting".
    EXPECT_EQ(world.stored().status, models::ProjectStatus::Error);
    EXPECT_EQ(world.stored().url, std::nullopt);
    EXPECT_TRUE(interrupted_starts::marked(world.project.id));
    // The step the end of input cut off did not fail.
    for (const auto& line : environment_log::EnvironmentLog::tail(100)) EXPECT_FALSE(line.starts_with("✕")) << line;
    const auto status = json_form::parse(
        testing::tool_answer(mcp::HarvokeMcp::from_environment(), "status", {{"project_id", world.project.id}}));
    EXPECT_EQ(status["message"], c.interrupted);
  }
}

// A stalled engine: every worker holds a start whose first docker call never ends, and each is
// cancelled. Work that runs on for nobody must not keep the server from answering, and the end
// of input still ends it and stores where it got.
TEST(McpLifecycleCall, CancelledStartsStuckOnDockerKeepNoWorkerFromNewCalls) {
  testing::TempHome home;
  testing::FakeTools fakes{{"docker"}};
  const std::size_t workers = std::max(2u, std::thread::hardware_concurrency());
  std::vector<testing::TempDir> folders(workers);
  std::vector<models::Project> projects;
  for (std::size_t i = 0; i < workers; ++i) {
    projects.push_back(testing::stored_project("shop" + std::to_string(i), folders[i].path().string()));
  }
  testing::McpProcess server(HARVOKE_MCP_PROGRAM, projects.front().id);
  // After the server, so a failing test lets docker go before it waits for the server.
  testing::FakeGate gate;
  fakes.on("docker", {"network"}, {.gate = gate.path()});
  server.initialize();

  std::vector<int> starts;
  for (const auto& project : projects) {
    starts.push_back(
        server.send_request("tools/call", {{"name", "start"}, {"arguments", {{"project_id", project.id}}}}));
  }
  // Cancelled once begun: one cancelled while it waits for a worker never runs.
  const auto held = wait_for_calls(fakes, {"network"}, workers);
  for (const int start : starts) {
    server.notify("notifications/cancelled", {{"requestId", start}, {"reason", "timed out"}});
  }
  const int listing = server.send_request("tools/call", {{"name", "list_projects"}, {"arguments", Json::object()}});
  const int ping = server.send_request("ping", Json::object());
  std::set<int> answered;
  for (int i = 0; i < 2; ++i) {
    const Json answer = server.next_message(kPromptAnswer);
    EXPECT_TRUE(answer.contains("result")) << answer.dump();
    answered.insert(answer["id"].get<int>());
  }
  EXPECT_EQ(answered, (std::set<int>{listing, ping}));

  ASSERT_EQ(server.finish_within(std::chrono::seconds(20)), 0) << "the server did not exit";
  for (const auto& call : held) EXPECT_FALSE(alive(call.pid)) << "docker " << text::join(call.args, " ");
  EXPECT_TRUE(server.messages_until_closed().empty()) << "a cancelled call was answered";
  for (const auto& project : projects) {
    EXPECT_EQ(db::Database::open().get_project(project.id)->status, models::ProjectStatus::Error) << project.name;
    EXPECT_TRUE(interrupted_starts::marked(project.id)) << project.name;
  }
}

// A start the client gave up on runs on, and holds the project: a retried start, a stop, and
// every lifecycle command of the desktop program are refused at once, touching nothing.
TEST(McpLifecycleCall, WhileACancelledStartRunsOnEveryOtherOperationIsRefusedAtOnce) {
  const std::string refusal = "A start of this project is running; its status shows when it ends.";
  McpLifecycleWorld world({"run"});
  const int call = world.call("start");
  world.server.notify("notifications/cancelled", {{"requestId", call}, {"reason", "timed out"}});
  const auto docker_before = world.fakes.args("docker");
  const auto stored_before = Json(world.stored());
  ASSERT_EQ(world.stored().status, models::ProjectStatus::Starting);

  for (const std::string tool : {"start", "stop"}) {
    const int again = world.server.send_request("tools/call", {{"name", tool}, {"arguments", Json::object()}});
    const Json answer = world.server.next_message(kPromptAnswer);
    EXPECT_EQ(answer["id"], again);
    EXPECT_EQ(answer["error"]["message"], refusal) << tool;
  }
  AppState desktop(db::Database::open());
  const std::string id = world.project.id;
  for (const auto& [name, args] : std::vector<std::pair<std::string, Json>>{
           {"start_environment", {{"id", id}, {"allowHostsEdit", false}}},
           {"stop_environment", {{"id", id}}},
           {"restart_environment", {{"id", id}, {"allowHostsEdit", false}}},
           {"delete_project", {{"id", id}}},
       }) {
    EXPECT_EQ(testing::command_outcome(desktop, name, args), "error: " + refusal);
  }
  EXPECT_EQ(world.fakes.args("docker"), docker_before);
  EXPECT_EQ(Json(world.stored()), stored_before);
  EXPECT_EQ(json_form::parse(world.server.call("status"))["status"], "starting");

  world.gate.release();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (world.stored().status == models::ProjectStatus::Starting && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(world.stored().status, models::ProjectStatus::Running);
  EXPECT_EQ(world.server.finish(), 0);
}

}  // namespace
}  // namespace harvoke
