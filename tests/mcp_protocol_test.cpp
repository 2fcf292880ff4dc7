/*
 * Runs the MCP server inside the test process, with string streams in place of its input and
 * output, and compares the JSON lines it writes. Most tests put an initialize request first, let
 * serve() read to the end of the input, then sort the output, because workers may finish in any
 * order. Others drive the line reader, the job scope and the worker pool on their own, since
 * serving depends on their limits and waiting rules. The last test pins the complete tool listing
 * as text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "json_form.h"
#include "mcp/handshake.h"
#include "mcp/line_reader.h"
#include "mcp/server.h"
#include "support/mcp_handler.h"
#include "text.h"

namespace harvoke {
namespace {

// The default id 0 is the one answers_to() looks for when it removes the handshake answer, so
// requests passed to that method need other ids.
std::string initialize_line(const std::string& version = "2025-03-26", int id = 0) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"initialize","params":{"protocolVersion":")" +
         version + R"(","capabilities":{},"clientInfo":{"name":"test","version":"1"}}})";
}

// The handler, streams and pool are new for each exchange, so every call is a session of its own;
// the world behind the handler lasts for the whole test.
class McpProtocolTest : public ::testing::Test {
 protected:
  // Serves `lines` to the end and answers every line written, in a fixed order.
  std::vector<std::string> exchange(const std::vector<std::string>& lines) {
    // The input is finite, and its end is what makes serve() return. The added newline also ends
    // the last message.
    std::istringstream in(text::join(lines, "\n") + "\n");
    std::ostringstream out;
    const auto handler = world.handler();
    mcp::WorkerPool pool(4);
    // The output is read only after serve() returns, so an answer still owed by a worker at that
    // point would be missing from the result.
    mcp::serve(handler, in, out, pool);
    auto written = text::split_lines(out.str());
    // Sorting is by text, not by id: "id":10 comes before "id":2.
    std::sort(written.begin(), written.end());
    return written;
  }

  // The answers after the initialize answer.
  std::vector<std::string> answers_to(std::vector<std::string> lines) {
    // Without a leading initialize request serve() throws instead of answering.
    lines.insert(lines.begin(), initialize_line());
    auto written = exchange(lines);
    // The colon and comma fence in the zero, so ids such as 10 or 200 do not match.
    const auto init = std::find_if(written.begin(), written.end(), [](const std::string& line) {
      return line.find(R"("id":0,)") != std::string::npos;
    });
    // EXPECT_NE lets the test run on after a failure, so the check below is still needed: erasing
    // end() is undefined.
    EXPECT_NE(init, written.end());
    if (init != written.end()) written.erase(init);
    return written;
  }

  // GoogleTest builds a new fixture for each test, so cases looped over inside one test share this
  // world, but separate tests do not.
  testing::McpTestWorld world;
};

struct ExchangeCase {
  const char* name;
  // Written without the handshake, which answers_to() puts in front.
  std::vector<std::string> requests;
  std::vector<std::string> answers;  // sorted
};

TEST_F(McpProtocolTest, AnswersEachMessageAfterTheHandshake) {
  // An empty answer list means the server must stay silent, as for notifications and for a
  // client's response. An error carries the request's id where a usable one was read: the message
  // with the wrong jsonrpc version is answered under id 5, while the array and the boolean id get
  // null. A bad message does not end the session, as the ping after the garbage line shows.
  const std::vector<ExchangeCase> cases = {
      {"ping with a numeric id",
       {R"({"jsonrpc":"2.0","id":7,"method":"ping"})"},
       {R"({"jsonrpc":"2.0","id":7,"result":{}})"}},
      {"string id echoed",
       {R"({"jsonrpc":"2.0","id":"a-1","method":"ping"})"},
       {R"({"jsonrpc":"2.0","id":"a-1","result":{}})"}},
      {"initialized notification is not answered", {R"({"jsonrpc":"2.0","method":"notifications/initialized"})"}, {}},
      {"unknown notification is skipped", {R"({"jsonrpc":"2.0","method":"notifications/whatever","params":{}})"}, {}},
      {"a client's response is not answered", {R"({"jsonrpc":"2.0","id":3,"result":{}})"}, {}},
      {"garbage line, then serving goes on",
       {"this is not json", R"({"jsonrpc":"2.0","id":2,"method":"ping"})"},
       {R"({"jsonrpc":"2.0","id":2,"result":{}})",
        R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"}},
      {"blank lines are no messages",
       {"", "   ", R"({"jsonrpc":"2.0","id":1,"method":"ping"})"},
       {R"({"jsonrpc":"2.0","id":1,"result":{}})"}},
      {"unknown method",
       {R"({"jsonrpc":"2.0","id":4,"method":"resources/list"})"},
       {R"({"jsonrpc":"2.0","id":4,"error":{"code":-32601,"message":"Method not found"}})"}},
      {"not a request object",
       {"[1,2]", R"({"jsonrpc":"2.0","id":true,"method":"ping"})", R"({"jsonrpc":"1.0","id":5,"method":"ping"})"},
       {R"({"jsonrpc":"2.0","id":5,"error":{"code":-32600,"message":"Invalid Request"}})",
        R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}})",
        R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}})"}},
      {"second initialize",
       {initialize_line("2025-03-26", 1)},
       {R"({"jsonrpc":"2.0","id":1,"error":{"code":-32600,"message":"Server already initialized"}})"}},
      {"request before the initialized notification is served",
       {R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"list_projects"}})",
        R"({"jsonrpc":"2.0","method":"notifications/initialized"})"},
       {R"({"jsonrpc":"2.0","id":9,"result":{"content":[{"type":"text","text":"[]"}],"isError":false}})"}},
      {"tool outside the table",
       {R"({"jsonrpc":"2.0","id":10,"method":"tools/call","params":{"name":"restart","arguments":{}}})"},
       {R"({"jsonrpc":"2.0","id":10,"error":{"code":-32602,"message":"tool not found"}})"}},
      {"task-based call",
       {R"({"jsonrpc":"2.0","id":11,"method":"tools/call","params":{"name":"list_projects","task":{"ttl":1000}}})"},
       {R"({"jsonrpc":"2.0","id":11,"error":{"code":-32602,"message":"Tool does not support task-based invocation"}})"}},
      {"arguments that do not fit",
       {R"({"jsonrpc":"2.0","id":12,"method":"tools/call","params":{"name":"sql","arguments":{}}})"},
       {R"({"jsonrpc":"2.0","id":12,"error":{"code":-32602,"message":"failed to deserialize parameters: missing field `sql`"}})"}},
      {"environment tool for a project that is not stored",
       {R"({"jsonrpc":"2.0","id":13,"method":"tools/call","params":{"name":"status","arguments":{"project_id":"missing"}}})"},
       {R"({"jsonrpc":"2.0","id":13,"error":{"code":-32603,"message":"Project 'missing' not found in Harvoke"}})"}},
  };
  for (const auto& c : cases) {
    // The table is const, so a copy is sorted the same way as the output; the order written in a
    // case does not matter.
    auto expected = c.answers;
    std::sort(expected.begin(), expected.end());
    // Comparing whole vectors also checks the number of answers, so an unexpected reply to a
    // notification fails the case.
    EXPECT_EQ(answers_to(c.requests), expected) << c.name;
  }
}

// A depth of 2 gives [[]]; the brackets always balance, so depth alone is what gets such a text
// refused.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST_F(McpProtocolTest, RefusesHostileLinesAndKeepsServing) {
  const auto deep = nested_arrays(100000);
  // The tail shared by the expected errors; its two closing braces end the error object and the
  // message.
  const std::string too_deep = R"("message":"Invalid Request: message nested deeper than 256 levels"}})";
  // Each case ends with a ping, whose answer shows that the refused line was passed over whole and
  // the next one was read from its start.
  const auto ping = [](const std::string& id) { return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"ping"})"; };
  const auto pong = [](const std::string& id) { return R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{}})"; };
  // A message that is too deep keeps its id if that can be read, and a notification stays
  // unanswered even then. In the case at the limit the message and its params are two levels, and
  // 254 arrays make 256, which is still served. A line that is too long is answered with a null id
  // although it holds id 10: the x's alone fill the limit and the text around them goes over it.
  const std::vector<ExchangeCase> cases = {
      {"deep params of a request",
       {R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"a":)" + deep + "}}", ping("2")},
       {R"({"jsonrpc":"2.0","id":1,"error":{"code":-32600,)" + too_deep, pong("2")}},
      {"deep tool argument",
       {R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"sql","arguments":{"sql":)" + deep + "}}}",
        ping("4")},
       {R"({"jsonrpc":"2.0","id":3,"error":{"code":-32600,)" + too_deep, pong("4")}},
      {"deep id: none can be read",
       {R"({"jsonrpc":"2.0","method":"ping","id":)" + deep + "}", ping("5")},
       {R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,)" + too_deep, pong("5")}},
      {"deep line that is no object", {deep, ping("6")},
       {R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,)" + too_deep, pong("6")}},
      {"deep notification is not answered",
       {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":)" + deep + "}", ping("7")}, {pong("7")}},
      {"nesting up to the limit is served",
       {R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"list_projects","arguments":)" +
            nested_arrays(254) + "}}",
        ping("9")},
       {R"({"jsonrpc":"2.0","id":8,"result":{"content":[{"type":"text","text":"[]"}],"isError":false}})", pong("9")}},
      {"line over the size limit",
       {R"({"jsonrpc":"2.0","id":10,"method":"ping","params":{"x":")" + std::string(mcp::kMaxLineBytes, 'x') + R"("}})",
        ping("11")},
       {R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: message longer than 16777216 bytes"}})",
        pong("11")}},
  };
  for (const auto& c : cases) {
    auto expected = c.answers;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(answers_to(c.requests), expected) << c.name;
  }
}

// With a limit of 4, "abc" loses its carriage return, "abcd" just fits, and the empty and blank
// lines are skipped. The nine letters yield a single too-long entry rather than several pieces,
// and "last" is returned although no newline ends it.
TEST(McpLineReader, DropsWhatIsOverTheLimitAndReadsOn) {
  std::istringstream in("abc\r\nabcd\n\n  \nxyzxyzxyz\r\nlast");
  mcp::LineReader reader(in, 4);
  std::vector<std::string> lines;
  while (const auto line = reader.next()) lines.push_back(line->too_long ? "(too long)" : line->text);
  EXPECT_EQ(lines, (std::vector<std::string>{"abc", "abcd", "(too long)", "last"}));
}

TEST(McpJobScope, LeavingTheScopeWaitsForItsJobs) {
  mcp::WorkerPool pool(2);
  // Declared outside the try block because the jobs hold a reference to it and the handler reads
  // it after the scope is gone.
  std::atomic<int> finished = 0;
  try {
    // Must live inside the try block: unwinding destroys it before the handler runs, and that
    // destruction is the wait under test.
    mcp::JobScope jobs(pool);
    // Four jobs of 20 ms on two threads need about 40 ms, so the exception is thrown while work is
    // still outstanding.
    for (int i = 0; i < 4; ++i) {
      jobs.submit([&finished] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ++finished;
      });
    }
    throw std::runtime_error("serving failed");
  } catch (const std::runtime_error&) {
    // A scope that did not wait would usually show fewer than 4 here.
    EXPECT_EQ(finished, 4);
  }
}

// A job nobody waits for any more lets the job waiting behind it run at once; once it has ended
// the limit holds again.
TEST(McpWorkerPool, AJobThatNoLongerCountsLeavesItsPlaceUntilItEnds) {
  mcp::WorkerPool pool(1);
  mcp::JobScope jobs(pool);
  std::promise<void> release_first, release_third;
  std::promise<void> second_ran, fourth_ran;
  // Waits for a limited time, so a job that does not start gives a failed expectation instead of a
  // test that hangs.
  const auto ran_in = [](std::future<void>& ran, std::chrono::milliseconds limit) {
    return ran.wait_for(limit) == std::future_status::ready;
  };
  // The first job takes the pool's one place until it is released. It calls count_again() before
  // it ends, which balances the stop_counting_one() made below on its behalf. The future is shared
  // because a plain one cannot be copied along with the lambda.
  jobs.submit([&pool, released = release_first.get_future().share()] {
    released.wait();
    pool.count_again();
  });
  jobs.submit([&second_ran] { second_ran.set_value(); });
  auto second = second_ran.get_future();
  // The first job is still blocked here, so the second can run only because the first has stopped
  // counting.
  pool.stop_counting_one();
  EXPECT_TRUE(ran_in(second, std::chrono::seconds(10))) << "the waiting job got no thread";

  // Once released, the first job counts again and ends, which brings the limit back to one. The
  // third job then holds that place and the fourth has to queue behind it.
  release_first.set_value();
  jobs.submit([released = release_third.get_future().share()] { released.wait(); });
  jobs.submit([&fourth_ran] { fourth_ran.set_value(); });
  auto fourth = fourth_ran.get_future();
  // A passing run spends the full 50 ms here, so the limit is short, while the waits that should
  // succeed may take up to ten seconds.
  EXPECT_FALSE(ran_in(fourth, std::chrono::milliseconds(50))) << "two jobs ran beside each other in a pool of one";
  // Needed before the test ends as well: leaving the job scope waits for the third job, which
  // would otherwise stay blocked.
  release_third.set_value();
  EXPECT_TRUE(ran_in(fourth, std::chrono::seconds(10)));
}

TEST_F(McpProtocolTest, InitializeAnswersServerInformationAndTheLowerVersion) {
  // A requested version up to the server's own is echoed; a newer one is answered with the
  // server's.
  for (const auto& [requested, answered] : std::vector<std::pair<std::string, std::string>>{
           {"2024-11-05", "2024-11-05"}, {"2025-03-26", "2025-03-26"}, {"2025-06-18", "2025-03-26"}}) {
    const auto written = exchange({initialize_line(requested)});
    // ASSERT stops the test here, because the next line reads the first element.
    ASSERT_EQ(written.size(), 1u);
    const auto result = json_form::parse(written[0]).at("result");
    EXPECT_EQ(result.at("protocolVersion"), answered);
    EXPECT_EQ(result.at("capabilities").dump(), R"({"tools":{}})");
    EXPECT_EQ(result.at("serverInfo").dump(), R"({"name":"harvoke-mcp","version":"0.1.15"})");
    const std::string instructions = result.at("instructions");
    // The size is in bytes, so the dash, one character, counts as three in UTF-8.
    EXPECT_EQ(instructions.size(), 203u);
    EXPECT_TRUE(text::starts_with(instructions, "Harvoke MCP server \u2014 manage local Docker dev environments."));
  }
}

TEST_F(McpProtocolTest, HandshakeFailsWhenTheFirstMessageIsNoInitializeRequest) {
  // The line of spaces is one byte over the limit, so it is reported as too long and not skipped
  // as blank. The inputs have no closing newline, so an unfinished last line is judged like any
  // other.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "connection closed before the initialize request"},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})", "expected an initialize request: received `tools/list`"},
      {"not json", "expected an initialize request: received a line that is not JSON"},
      {nested_arrays(300), "expected an initialize request: received a line nested deeper than 256 levels"},
      {std::string(mcp::kMaxLineBytes + 1, ' '), "expected an initialize request: received a line longer than 16777216 bytes"},
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})",
       "expected an initialize request: received an initialize request without a protocolVersion"},
  };
  for (const auto& [first, message] : cases) {
    std::istringstream in(first);
    std::ostringstream out;
    const auto handler = world.handler();
    mcp::WorkerPool pool(1);
    try {
      mcp::serve(handler, in, out, pool);
      // Reached only if serve() returns normally, which would mean that it accepted the bad
      // opening.
      ADD_FAILURE() << "no failure for " << first;
    } catch (const Error& failure) {
      EXPECT_EQ(failure.full_text(), message);
    }
    // A failed handshake is reported to the caller of serve() through the exception, and nothing
    // goes to the client.
    EXPECT_EQ(out.str(), "");
  }
}

// Tool calls are answered by workers while the reading thread answers listings, and the input
// ends while calls still run: every answer is still written, each as one whole line.
TEST_F(McpProtocolTest, ConcurrentAnswersAreWholeLines) {
  std::vector<std::string> requests;
  // Ids start at 1 because 0 belongs to the handshake. Even ids ask for the listing and odd ones
  // call an unknown tool, so the two kinds alternate in the input.
  for (int id = 1; id <= 200; ++id) {
    requests.push_back(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                       (id % 2 == 0 ? R"(,"method":"tools/list"})"
                                    : R"(,"method":"tools/call","params":{"name":"no-such-tool"}})"));
  }
  const auto written = answers_to(requests);
  ASSERT_EQ(written.size(), 200u);
  for (const auto& line : written) {
    // A line mixing pieces of two answers would not be one valid JSON text.
    const Json answer = json_form::parse(line);
    // The lines come back in text order, so the id's parity is what tells which kind of request an
    // answer belongs to.
    if (answer.at("id").get<int>() % 2 == 0) {
      EXPECT_EQ(answer.at("result").at("tools").size(), 7u);
    } else {
      EXPECT_EQ(answer.at("error").at("message"), "tool not found");
    }
  }
}

TEST_F(McpProtocolTest, ToolsListMatchesTheGoldenListing) {
  const auto written = answers_to({R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"});
  ASSERT_EQ(written.size(), 1u);
  // The result is parsed and written again with an indent of 2, so spacing on the wire does not
  // matter, but key order, tool order and wording do. The tools are sorted by name, while each
  // tool's keys run name, description, inputSchema, which is not alphabetical; the comparison
  // therefore relies on parsing and dumping to keep the order of keys. A change to a description,
  // default or required field has to be repeated here.
  EXPECT_EQ(json_form::dump(json_form::parse(written[0]).at("result"), 2), R"({
  "tools": [
    {
      "name": "exec",
      "description": "Run a shell command inside a Harvoke Docker container (app, queue, or db).",
      "inputSchema": {
        "$schema": "https://json-schema.org/draft/2020-12/schema",
        "properties": {
          "command": {
            "description": "Shell command to run inside the container.",
            "type": "string"
          },
          "project_id": {
            "nullable": true,
            "type": "string"
          },
          "target": {
            "default": "app",
            "description": "Target container: app, queue, or db.",
            "type": "string"
          }
        },
        "required": [
          "command"
        ],
        "title": "ExecParams",
        "type": "object"
      }
    },
    {
      "name": "list_projects",
      "description": "List all Harvoke projects with id, name, path, and status.",
      "inputSchema": {
        "properties": {},
        "type": "object"
      }
    },
    {
      "name": "logs",
      "description": "Read logs from a container (app/queue/db) or Laravel log file (laravel).",
      "inputSchema": {
        "$schema": "https://json-schema.org/draft/2020-12/schema",
        "properties": {
          "project_id": {
            "nullable": true,
            "type": "string"
          },
          "source": {
            "default": "laravel",
            "description": "Log source: app, queue, db, or laravel (application log file).",
            "type": "string"
          },
          "tail": {
            "default": 200,
            "format": "uint32",
            "minimum": 0,
            "type": "integer"
          }
        },
        "title": "LogsParams",
        "type": "object"
      }
    },
    {
      "name": "sql",
      "description": "Run SQL against the project's database container.",
      "inputSchema": {
        "$schema": "https://json-schema.org/draft/2020-12/schema",
        "properties": {
          "expanded": {
            "default": false,
            "type": "boolean"
          },
          "project_id": {
            "nullable": true,
            "type": "string"
          },
          "sql": {
            "type": "string"
          }
        },
        "required": [
          "sql"
        ],
        "title": "SqlParams",
        "type": "object"
      }
    },
    {
      "name": "start",
      "description": "Start the Harvoke environment for a project.",
      "inputSchema": {
        "$schema": "https://json-schema.org/draft/2020-12/schema",
        "properties": {
          "project_id": {
            "description": "Harvoke project ID. Defaults to HARVOKE_PROJECT_ID env or cwd match.",
            "nullable": true,
            "type": "string"
          }
        },
        "title": "ProjectIdParams",
        "type": "object"
      }
    },
    {
      "name": "status",
      "description": "Get environment status: containers, URL, and running state.",
      "inputSchema": {
        "$schema": "https://json-schema.org/draft/2020-12/schema",
        "properties": {
          "project_id": {
            "description": "Harvoke project ID. Defaults to HARVOKE_PROJECT_ID env or cwd match.",
            "nullable": true,
            "type": "string"
          }
        },
        "title": "ProjectIdParams",
        "type": "object"
      }
    },
    {
      "name": "stop",
      "description": "Stop the Harvoke environment for a project.",
      "inputSchema": {
        "$schema": "https://json-schema.org/draft/2020-12/schema",
        "properties": {
          "project_id": {
            "description": "Harvoke project ID. Defaults to HARVOKE_PROJECT_ID env or cwd match.",
            "nullable": true,
            "type": "string"
          }
        },
        "title": "ProjectIdParams",
        "type": "object"
      }
    }
  ]
})");
}

}  // namespace
}  // namespace harvoke
