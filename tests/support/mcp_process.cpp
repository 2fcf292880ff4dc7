/*
 * Starts a server program as a child process with two pipes as its standard input and output, and
 * exchanges JSON-RPC messages with it, one JSON document to a line. Outgoing messages pass through
 * send; incoming ones come from read_line, which keeps bytes beyond the current line in pending_
 * for the next call. An MCP session begins with initialize, then tool calls follow. Closing the
 * child's input is the signal to end, after which it is reaped and pid_ goes back to 0, so the
 * destructor does not wait a second time.
 */
#include "support/mcp_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace harvoke::testing {

McpProcess::McpProcess(const std::string& program, const std::string& project_id) {
  int to_server[2];
  int from_server[2];
  // O_CLOEXEC keeps the parent's pipe ends out of the child. A child that inherited the write end
  // of its own input would never see end of file there, and finish would wait for ever. The copies
  // dup2 puts on descriptors 0 and 1 do not carry the flag, so they survive the exec.
  if (pipe2(to_server, O_CLOEXEC) != 0 || pipe2(from_server, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_server[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, from_server[1], STDOUT_FILENO);
  std::vector<std::string> variables{"HARVOKE_PROJECT_ID=" + project_id};
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // An inherited value is left out, so the child finds the given project id and no second entry
    // of that name.
    if (!std::string_view(*entry).starts_with("HARVOKE_PROJECT_ID=")) variables.emplace_back(*entry);
  }
  std::vector<char*> envp;
  // The pointers are taken once the vector is complete: growing it moves the strings, and a short
  // string holds its characters inside itself.
  for (auto& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::string path = program;
  std::string serve = "serve";
  char* argv[] = {path.data(), serve.data(), nullptr};
  const int spawned = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must let go of the child's ends. With from_server[1] still open here, reading would
  // never reach end of file after the child has ended.
  close(to_server[0]);
  close(from_server[1]);
  to_server_ = to_server[1];
  from_server_ = from_server[0];
  if (spawned != 0) throw std::runtime_error("could not start " + program);
}

McpProcess::~McpProcess() {
  if (pid_ > 0) finish();
  close(from_server_);
}

Json McpProcess::request(const std::string& method, Json params) {
  const int id = send_request(method, std::move(params));
  for (;;) {
    Json message = next_message();
    // Notifications and answers to other ids are dropped here, so an answer still awaited from an
    // earlier send_request is lost if it arrives during this loop.
    if (message.contains("id") && message["id"] == id) return message;
  }
}

int McpProcess::send_request(const std::string& method, Json params) {
  const int id = ++last_id_;
  send({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}});
  return id;
}

Json McpProcess::next_message(std::chrono::milliseconds limit) {
  const auto line = read_line(limit);
  if (!line) throw std::runtime_error("harvoke-mcp closed its output");
  try {
    return Json::parse(*line);
  } catch (const Json::parse_error& error) {
    throw std::runtime_error(std::string(error.what()) + " in the line: " + *line);
  }
}

std::vector<Json> McpProcess::messages_until_closed(std::chrono::milliseconds limit) {
  std::vector<Json> messages;
  while (const auto line = read_line(limit)) messages.push_back(Json::parse(*line));
  return messages;
}

void McpProcess::notify(const std::string& method, Json params) {
  Json message{{"jsonrpc", "2.0"}, {"method", method}};
  if (!params.is_null()) message["params"] = std::move(params);
  send(message);
}

Json McpProcess::initialize() {
  Json answer = request("initialize", {{"protocolVersion", "2025-03-26"},
                                       {"capabilities", Json::object()},
                                       {"clientInfo", {{"name", "engine-test"}, {"version", "1"}}}});
  notify("notifications/initialized");
  return answer;
}

std::string McpProcess::call(const std::string& tool, Json arguments) {
  const Json answer = request("tools/call", {{"name", tool}, {"arguments", std::move(arguments)}});
  if (answer.contains("error")) throw std::runtime_error(tool + ": " + answer["error"].dump());
  return answer["result"]["content"][0]["text"].get<std::string>();
}

int McpProcess::finish() {
  if (to_server_ >= 0) close(to_server_);
  to_server_ = -1;
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = 0;
  // A child ended by a signal has no exit status and is answered as -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::optional<int> McpProcess::finish_within(std::chrono::milliseconds limit) {
  if (to_server_ >= 0) close(to_server_);
  to_server_ = -1;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  // With WNOHANG, waitpid answers 0 while the child still runs, so the loop asks again about every
  // 5 ms until the deadline.
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      pid_ = 0;
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid_ = 0;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void McpProcess::send(const Json& message) {
  const std::string line = message.dump() + "\n";
  if (write(to_server_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    throw std::runtime_error("could not write to harvoke-mcp");
  }
}

std::optional<std::string> McpProcess::read_line(std::chrono::milliseconds limit) {
  for (;;) {
    // One read may bring several lines or a part of one: after "a\nb" the line "a" is answered and
    // "b" waits for its newline.
    if (const auto end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    pollfd ready{from_server_, POLLIN, 0};
    // The limit starts anew with each poll, so it bounds a silence and not the time a whole line
    // takes.
    if (poll(&ready, 1, static_cast<int>(limit.count())) <= 0) {
      throw std::runtime_error("harvoke-mcp did not answer within " + std::to_string(limit.count()) + " ms");
    }
    char buffer[65536];
    const ssize_t got = read(from_server_, buffer, sizeof buffer);
    if (got <= 0) return std::nullopt;
    pending_.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace harvoke::testing
