#include "mcp/server.h"

#include <mutex>
#include <optional>
#include <string>

#include "error.h"
#include "mcp/handshake.h"
#include "mcp/json_rpc.h"
#include "mcp/methods.h"
#include "text.h"

namespace harvoke::mcp {

namespace {

// Writes whole lines only, whichever thread answers.
class LineWriter {
 public:
  explicit LineWriter(std::ostream& out) : out_(out) {}

  void send(const Json& message) {
    const auto line = json_form::dump(message);
    std::lock_guard lock(mutex_);
    out_ << line << '\n';
    out_.flush();
  }

 private:
  std::mutex mutex_;
  std::ostream& out_;
};

// The next line that holds anything, without a final "\r".
std::optional<std::string> next_message_line(std::istream& in) {
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!text::trim_view(line).empty()) return line;
  }
  return std::nullopt;
}

Json respond(const HarvokeMcp& handler, const rpc::Message& request) {
  try {
    return rpc::result_message(request.id, answer_request(handler, request.method, request.params));
  } catch (const rpc::RpcError& error) {
    return rpc::error_message(request.id, error.code(), error.message());
  } catch (const std::exception& failure) {
    return rpc::error_message(request.id, rpc::kInternalError, top_level_message(failure));
  }
}

}  // namespace

void serve(const HarvokeMcp& handler, std::istream& in, std::ostream& out, WorkerPool& pool) {
  LineWriter writer(out);
  const auto first = next_message_line(in);
  if (!first) throw Error("connection closed before the initialize request");
  writer.send(answer_initialize(handler, *first));

  // Requests are served from here on, also before the client's initialized notification.
  while (const auto line = next_message_line(in)) {
    Json value;
    try {
      value = json_form::parse(*line);
    } catch (const Error&) {
      writer.send(rpc::error_message(nullptr, rpc::kParseError, "Parse error"));
      continue;
    }
    auto message = rpc::classify(value);
    switch (message.kind) {
      case rpc::Message::Kind::Request:
        pool.submit([&handler, &writer, request = std::move(message)] { writer.send(respond(handler, request)); });
        break;
      case rpc::Message::Kind::Invalid:
        writer.send(rpc::error_message(message.id, rpc::kInvalidRequest, "Invalid Request"));
        break;
      case rpc::Message::Kind::Notification:
      case rpc::Message::Kind::Response:
        break;  // never answered
    }
  }
  pool.wait_idle();
}

}  // namespace harvoke::mcp
