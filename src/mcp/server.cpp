#include "mcp/server.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "error.h"
#include "mcp/handshake.h"
#include "mcp/json_rpc.h"
#include "mcp/line_reader.h"
#include "mcp/methods.h"
#include "process.h"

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

// The tool calls not answered yet, by request id. The client's cancellation calls one off: it
// is not answered, and its processes are ended, unless its tool runs to its end once begun. The
// end of the client's input ends the processes of them all; one whose work that cut off answers
// that it was ended, since what its processes left behind would read as some other failure.
// A call off that leaves its work running (a tool that runs to its end, or work that ends its
// processes only later) no longer counts toward the workers, so new calls do not wait for it.
class RunningCalls {
 public:
  struct Call {
    process::Cancellation processes;
    bool runs_to_its_end = false;
    // Under the mutex of RunningCalls:
    bool called_off = false;
    bool input_ended = false;
    bool began = false;  // its work runs on a worker
    bool uncounted = false;  // the pool no longer counts its worker
  };
  using CallPtr = std::shared_ptr<Call>;

  explicit RunningCalls(WorkerPool& pool) : pool_(pool) {}

  CallPtr add(const Json& id, bool runs_to_its_end) {
    auto call = std::make_shared<Call>();
    call->runs_to_its_end = runs_to_its_end;
    std::lock_guard lock(mutex_);
    calls_.emplace(json_form::dump(id), call);
    return call;
  }

  // Whether the call's work is to run, now that a worker has it: not when it was called off while
  // it waited, nor a start or stop whose client's input ended meanwhile.
  bool begin(const CallPtr& call) {
    std::lock_guard lock(mutex_);
    call->began = !call->called_off && !(call->runs_to_its_end && call->input_ended);
    return call->began;
  }

  bool input_ended(const CallPtr& call) {
    std::lock_guard lock(mutex_);
    return call->input_ended;
  }

  // Forgets the call; answers whether it is still to be answered.
  bool finish(const Json& id, const CallPtr& call) {
    std::lock_guard lock(mutex_);
    const auto [first, last] = calls_.equal_range(json_form::dump(id));
    for (auto entry = first; entry != last; ++entry) {
      if (entry->second == call) {
        calls_.erase(entry);
        break;
      }
    }
    if (call->uncounted) pool_.count_again();
    return !call->called_off;
  }

  void call_off(const Json& id) {
    std::lock_guard lock(mutex_);
    const auto [first, last] = calls_.equal_range(json_form::dump(id));
    for (auto entry = first; entry != last; ++entry) {
      auto& call = *entry->second;
      call.called_off = true;
      if (!call.runs_to_its_end) call.processes.cancel();
      if (call.began && !call.uncounted) {
        call.uncounted = true;
        pool_.stop_counting_one();
      }
    }
  }

  void end_all_processes() {
    std::lock_guard lock(mutex_);
    for (auto& [id, call] : calls_) {
      call->input_ended = true;
      call->processes.cancel();
    }
  }

 private:
  WorkerPool& pool_;
  std::mutex mutex_;
  std::multimap<std::string, CallPtr> calls_;
};

struct EndProcesses {
  RunningCalls& calls;
  ~EndProcesses() { calls.end_all_processes(); }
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

bool runs_to_its_end(const HarvokeMcp& handler, const Json& params) {
  if (!params.is_object() || !params.contains("name") || !params["name"].is_string()) return false;
  const Tool* tool = handler.get_tool(params["name"].get_ref<const std::string&>());
  return tool != nullptr && tool->runs_to_its_end;
}

void queue_tool_call(const HarvokeMcp& handler, LineWriter& writer, RunningCalls& calls, JobScope& jobs,
                     rpc::Message request) {
  const Json id = request.id;
  const auto call = calls.add(id, runs_to_its_end(handler, request.params));
  try {
    jobs.submit([&handler, &writer, &calls, call, request = std::move(request)] {
      Json answer;
      // A start or stop that never began leaves the project as it was. Other calls still answer
      // what needs no process (the input may simply have been piped).
      const bool runs = calls.begin(call);
      if (runs) {
        const process::CancellationScope scope(call->processes);
        answer = respond(handler, request);
      }
      if (calls.input_ended(call) && (!runs || call->processes.interrupted())) {
        answer = rpc::error_message(request.id, rpc::kInternalError,
                                    "The call was ended because the client closed its input.");
      }
      if (calls.finish(request.id, call)) writer.send(answer);
    });
  } catch (const std::exception& failure) {
    calls.finish(id, call);
    writer.send(
        rpc::error_message(id, rpc::kInternalError, "Could not start a worker thread: " + top_level_message(failure)));
  }
}

// notifications/cancelled names the request in "requestId".
void cancel_request(RunningCalls& calls, const Json& params) {
  if (params.is_object() && params.contains("requestId")) calls.call_off(params["requestId"]);
}

Json invalid_request(const Json& id, const std::string& why) {
  return rpc::error_message(id, rpc::kInvalidRequest, "Invalid Request: message " + why);
}

}  // namespace

void serve(const HarvokeMcp& handler, std::istream& in, std::ostream& out, WorkerPool& pool) {
  LineWriter writer(out);
  RunningCalls calls(pool);
  // Declared after the writer and the calls: every request job has ended before they go.
  JobScope jobs(pool);
  // However serving ends, the client is gone: nothing the calls still running wait for is left
  // running. Declared after the jobs, so that happens before they are waited for.
  const EndProcesses end_processes{calls};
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
          queue_tool_call(handler, writer, calls, jobs, std::move(message));
        } else {
          writer.send(respond(handler, message));
        }
        break;
      case rpc::Message::Kind::Invalid:
        writer.send(parsed.too_deep ? invalid_request(message.id, json_form::too_deep_text())
                                    : rpc::error_message(message.id, rpc::kInvalidRequest, "Invalid Request"));
        break;
      case rpc::Message::Kind::Notification:
        if (message.method == "notifications/cancelled") cancel_request(calls, message.params);
        break;  // never answered
      case rpc::Message::Kind::Response:
        break;
    }
  }
}

}  // namespace harvoke::mcp
