// One line from an MCP client through the whole request handling: reading, parsing, dispatch,
// argument decoding and the tool bodies, against a stored project and a fake docker. Every
// answer must be one line of JSON-RPC.
#include <sstream>

#include "db.h"
#include "json_form.h"
#include "mcp/harvoke_mcp.h"
#include "mcp/server.h"
#include "mcp/worker_pool.h"
#include "support/fuzz_world.h"
#include "text.h"

namespace harvoke {
namespace {

constexpr const char* kInitialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{},)"
    R"("clientInfo":{"name":"fuzz","version":"1"}}})";

struct Server {
  fuzz::FuzzWorld world{{"docker"}};
  mcp::HarvokeMcp handler{"fuzz-project", mcp::Seams::system()};
  mcp::WorkerPool pool{2};
  std::size_t runs = 0;

  Server() {
    // The engine answers as if it had no containers, so start fails at its first check.
    world.fakes().on("docker", {"info"}, {.err = "Cannot connect to the Docker daemon\n", .exit_code = 1});
    world.fakes().on("docker", {"exec"}, {.out = "ok \u00e9\n"});
    models::Project project;
    project.id = "fuzz-project";
    project.name = "Shop";
    project.path = world.folder().string();
    project.php_version = "8.3";
    project.domain = "shop.test";
    project.created_at = project.updated_at = "2026-01-01T09:00:00+00:00";
    db::Database::open().insert_project(project);
  }
};

Server& server() {
  static Server instance;
  return instance;
}

}  // namespace
}  // namespace harvoke

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  harvoke::server();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace harvoke;
  auto& under_test = server();
  std::istringstream in(std::string(kInitialize) + "\n" + std::string(fuzz::as_text(data, size)) + "\n");
  std::ostringstream out;
  mcp::serve(under_test.handler, in, out, under_test.pool);
  for (const auto& line : text::split_lines(out.str())) {
    Json answer;
    try {
      answer = json_form::parse(line);
    } catch (const Error&) {
      fuzz::fail("an answer that is not JSON: " + line);
    }
    fuzz::check(answer.is_object() && answer.value("jsonrpc", "") == "2.0", "an answer that is not JSON-RPC: " + line);
  }
  // The fake docker records every call; the record is not needed here.
  if (++under_test.runs % 1000 == 0) under_test.world.fakes().clear_calls();
  return 0;
}
