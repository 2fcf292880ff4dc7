#include "mcp/server.h"

#include <mutex>
#include <string>

#include "error.h"
#include "mcp/handshake.h"
#include "mcp/json_rpc.h"
#include "mcp/line_reader.h"
#include "mcp/methods.h"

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

Json respond(const HarvokeMcp& handler, const rpc::Message& request) {
  try {
    return rpc::result_message(request.id, answer_request(handler, request.method, request.params));
  } catch (const rpc::RpcError& error) {
    return rpc::error_message(request.id, error.code(), error.message());
  } catch (const std::exception& failure) {
    return rpc::error_message(request.id, rpc::kInternalError, top_level_message(failure));
  }
}

void queue_tool_call(const HarvokeMcp& handler, LineWriter& writer, JobScope& jobs, rpc::Message request) {
  const Json id = request.id;
  try {
    jobs.submit([&handler, &writer, request = std::move(request)] { writer.send(respond(handler, request)); });
  } catch (const std::exception& failure) {
    writer.send(
        rpc::error_message(id, rpc::kInternalError, "Could not start a worker thread: " + top_level_message(failure)));
  }
}

Json invalid_request(const Json& id, const std::string& why) {
  return rpc::error_message(id, rpc::kInvalidRequest, "Invalid Request: message " + why);
}

}  // namespace

void serve(const HarvokeMcp& handler, std::istream& in, std::ostream& out, WorkerPool& pool) {
  LineWriter writer(out);
  // Declared after the writer: every request job has ended before the writer goes.
  JobScope jobs(pool);
  LineReader reader(in);
  const auto first = reader.next();
  if (!first) throw Error("connection closed before the initialize request");
  if (first->too_long) throw Error("received a line " + too_long_text()).context("expected an initialize request");
  writer.send(answer_initialize(handler, first->text));

  // Requests are served from here on, also before the client's initialized notification.
  while (const auto line = reader.next()) {
    if (line->too_long) {
      writer.send(invalid_request(nullptr, too_long_text()));
      continue;
    }
    json_form::BoundedParse parsed;
    try {
      parsed = json_form::parse_bounded(line->text);
    } catch (const Error&) {
      writer.send(rpc::error_message(nullptr, rpc::kParseError, "Parse error"));
      continue;
    }
    auto message = rpc::classify(std::move(parsed.value));
    switch (message.kind) {
      case rpc::Message::Kind::Request:
        // What was cut off may be what the request is about: refused, never served in part.
        if (parsed.too_deep) {
          writer.send(invalid_request(message.id, json_form::too_deep_text()));
          break;
        }
        // Only tool calls may take long; everything else is answered here, so a client's ping
        // or listing never waits behind them.
        if (message.method == "tools/call") {
          queue_tool_call(handler, writer, jobs, std::move(message));
        } else {
          writer.send(respond(handler, message));
        }
        break;
      case rpc::Message::Kind::Invalid:
        writer.send(parsed.too_deep ? invalid_request(message.id, json_form::too_deep_text())
                                    : rpc::error_message(message.id, rpc::kInvalidRequest, "Invalid Request"));
        break;
      case rpc::Message::Kind::Notification:
      case rpc::Message::Kind::Response:
        break;  // never answered
    }
  }
}

}  // namespace harvoke::mcp
