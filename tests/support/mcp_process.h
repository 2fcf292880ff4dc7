// A harvoke-mcp program spoken to over its standard input and output, as an AI editor starts it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "json_form.h"

namespace harvoke::testing {

// One `program serve` process serving `project_id` by default, with this process's environment
// (the test's HOME and engine).
class McpProcess {
 public:
  McpProcess(const std::string& program, const std::string& project_id);
  ~McpProcess();
  McpProcess(const McpProcess&) = delete;
  McpProcess& operator=(const McpProcess&) = delete;

  Json request(const std::string& method, Json params);
  // Sends a request without waiting for its answer; answers its id.
  int send_request(const std::string& method, Json params);
  // The next message the server writes, whatever it answers. An environment start may take
  // minutes; a test whose answer comes at once gives a limit of seconds, so a fault fails fast.
  Json next_message(std::chrono::milliseconds limit = std::chrono::minutes(10));
  // Every message the server writes until it closes its output (within `limit`).
  std::vector<Json> messages_until_closed(std::chrono::milliseconds limit = std::chrono::seconds(10));
  void notify(const std::string& method, Json params = nullptr);
  // Answers the server's initialize result after the initialize exchange.
  Json initialize();

  // The text of a tool's answer; a JSON-RPC error answer throws with its message.
  std::string call(const std::string& tool, Json arguments = Json::object());

  // Closes the server's input and answers its exit status.
  int finish();
  // The same, waiting at most `limit`: none when the server is still running then (it is ended,
  // so the test goes on).
  std::optional<int> finish_within(std::chrono::milliseconds limit);
  pid_t pid() const { return pid_; }

 private:
  void send(const Json& message);
  // The next line of output; none once the server has closed its output. A server silent for
  // `limit` throws.
  std::optional<std::string> read_line(std::chrono::milliseconds limit);

  pid_t pid_ = 0;
  int to_server_ = -1;
  int from_server_ = -1;
  int last_id_ = 0;
  std::string pending_;
};

}  // namespace harvoke::testing
