// harvoke-mcp from the outside: cold start to the tools/list answer, measured beside the same
// exchange with a bare process (cat, which echoes each line back, so the echoed request stands
// for its answer) and with the reference Node server @modelcontextprotocol/server-memory in the
// same run, and the round trip of list_projects over a store of 200 projects.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "db.h"
#include "json_form.h"
#include "uuid.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kHarvokeStarts = 40;
// Fewer runs than for the other programs: the Node server takes part in the first 10 of the 40
// rounds.
constexpr int kNodeStarts = 10;
constexpr int kStoredProjects = 200;
constexpr int kListCalls = 200;

// A server started with pipes on its standard input and output; its standard error is dropped.
class ServerProcess {
 public:
  // Expects at least the program name in argv. The pipes close on exec, while the copies made by
  // adddup2 stay open as the child's input and output. Without O_CLOEXEC the child would also hold
  // the writing end of its own input and never see it end.
  ServerProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    int to_child[2];
    int from_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char*> vars;
    for (const auto& var : env) vars.push_back(const_cast<char*>(var.c_str()));
    vars.push_back(nullptr);
    // posix_spawnp returns the error number itself, so the result is kept while the actions and
    // the child's pipe ends are released, and checked afterwards.
    const int failed = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), vars.data());
    posix_spawn_file_actions_destroy(&actions);
    close(to_child[0]);
    // The parent must give up its copy of the writing end, or read would not report the end of the
    // output when the server exits.
    close(from_child[1]);
    input_ = to_child[1];
    output_ = from_child[0];
    if (failed != 0) throw std::runtime_error("cannot start " + argv[0]);
  }

  // Closing the input comes first: it is the sign for the server to finish, and waitpid blocks
  // until it has. The output stays open until then, so a last write by the server does not hit a
  // closed pipe.
  ~ServerProcess() {
    close(input_);
    int status = 0;
    waitpid(pid_, &status, 0);
    close(output_);
  }

  void send(const std::string& line) {
    const std::string data = line + "\n";
    // A short write counts as a failure too; the rest is not sent again.
    if (write(input_, data.data(), data.size()) != static_cast<ssize_t>(data.size())) {
      throw std::runtime_error("write to server");
    }
  }

  // Reads lines until the answer to request `id`.
  harvoke::Json answer(int id) {
    while (true) {
      const auto message = harvoke::json_form::parse(read_line());
      // Messages without an id, such as notifications, yield null here and are passed over. With
      // cat, the echoed initialized line is skipped this way before the echo of request 2 arrives.
      if (message.value("id", harvoke::Json()) == id) return message;
    }
  }

 private:
  std::string read_line() {
    while (true) {
      // One read can bring part of a line or several at once. What follows the newline stays in
      // pending_ for the next call.
      const auto end = pending_.find('\n');
      if (end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      char chunk[65536];
      const ssize_t count = read(output_, chunk, sizeof chunk);
      // Zero means the server closed its end and a negative count is a read error; both end the
      // exchange.
      if (count <= 0) throw std::runtime_error("server closed its output");
      pending_.append(chunk, static_cast<std::size_t>(count));
    }
  }

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string pending_;
};

std::string request(int id, const std::string& method, const std::string& params) {
  // params is pasted in as it stands and must already be valid JSON. Neither it nor the method
  // name is escaped.
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method + R"(","params":)" + params + "}";
}

const std::string kInitialize =
    request(1, "initialize",
            R"({"protocolVersion":"2025-03-26","capabilities":{},"clientInfo":{"name":"bench","version":"1"}})");
const std::string kInitialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";

// The protocol wants the answer to initialize before the client reports that it is initialized.
// That report is a notification, so there is no answer to wait for.
void initialize(ServerProcess& server) {
  server.send(kInitialize);
  server.answer(1);
  server.send(kInitialized);
}

// Milliseconds from starting the server to holding its tools/list answer, as a client sees it.
double cold_start_ms(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  const auto started = Clock::now();
  ServerProcess server(argv, env);
  initialize(server);
  server.send(request(2, "tools/list", "{}"));
  server.answer(2);
  // The value is computed before the server object is destroyed, so waiting for the process to
  // exit is not part of the figure.
  return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
}

struct Figures {
  double median;
  double low;
  double p95;
};

Figures figures(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  // Needs at least one sample. With 40 sorted samples the median is at index 20 and p95 at index
  // 38, the second largest; with 10 samples p95 is at index 9, which is the maximum.
  return {samples[samples.size() / 2], samples.front(), samples[samples.size() * 95 / 100]};
}

void print(const char* what, const Figures& f, int runs) {
  std::printf("%-62s median %8.3f ms   min %8.3f ms   p95 %8.3f ms   (%d runs)\n", what, f.median, f.low, f.p95, runs);
}

bool run_and_wait(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  // False covers a program that cannot be started, such as a missing npm, as well as a failing
  // exit code or a death by signal below.
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The reference server's entry, installed from its locked package list when missing.
std::optional<fs::path> node_reference_server() {
  const fs::path folder = NODE_SERVER_DIR;
  const fs::path entry = folder / "node_modules/@modelcontextprotocol/server-memory/dist/index.js";
  if (!fs::exists(entry) &&
      !run_and_wait({"npm", "ci", "--prefix", folder.string(), "--no-audit", "--no-fund", "--loglevel=error"})) {
    return std::nullopt;
  }
  // Looks again after the install, since a successful npm run does not by itself prove that the
  // entry is there. Without it the comparison is left out and the rest still runs.
  if (!fs::exists(entry)) return std::nullopt;
  return entry;
}

harvoke::models::Project project_number(int i) {
  harvoke::models::Project p;
  p.id = harvoke::uuid::new_v4();
  p.name = "Project " + std::to_string(i);
  p.path = "/projects/p" + std::to_string(i);
  p.php_version = "8.3";
  p.domain = "p" + std::to_string(i) + ".test";
  p.url = "http://p" + std::to_string(i) + ".test";
  p.created_at = p.updated_at = harvoke::db::now_iso();
  return p;
}

}  // namespace

int main() {
  const fs::path home = fs::temp_directory_path() / ("harvoke-mcp-bench-" + harvoke::uuid::new_v4());
  const char* path = std::getenv("PATH");
  // The servers get these variables and nothing else. HOME points to the temporary folder, so they
  // work on the store filled below and not on the user's own.
  const std::vector<std::string> env = {"HOME=" + home.string(), std::string("PATH=") + (path ? path : "/usr/bin:/bin"),
                                        "MEMORY_FILE_PATH=" + (home / "memory.jsonl").string()};
  fs::create_directories(home);

  {
    // The inner block closes the store before the first server starts.
    auto store = harvoke::db::Database::open_file(home / ".local/share/harvoke/harvoke.db");
    for (int i = 0; i < kStoredProjects; ++i) store.insert_project(project_number(i));
  }

  const auto node_server = node_reference_server();
  std::vector<double> harvoke_starts;
  std::vector<double> bare_starts;
  std::vector<double> node_starts;
  // Alternate the programs so all see the same machine state.
  for (int i = 0; i < kHarvokeStarts; ++i) {
    harvoke_starts.push_back(cold_start_ms({HARVOKE_MCP_PROGRAM, "serve"}, env));
    bare_starts.push_back(cold_start_ms({"cat"}, env));
    // Without Node the list stays empty; the check of node_server further down keeps it from
    // reaching figures(), which needs samples.
    if (node_server && i < kNodeStarts) node_starts.push_back(cold_start_ms({"node", node_server->string()}, env));
  }

  std::vector<double> list_calls;
  std::size_t answer_bytes = 0;
  {
    ServerProcess server({HARVOKE_MCP_PROGRAM, "serve"}, env);
    initialize(server);
    // Id 1 went to initialize, so the 200 calls use 2 to 201 and each waits for its own answer.
    for (int id = 2; id < kListCalls + 2; ++id) {
      const auto started = Clock::now();
      server.send(request(id, "tools/call", R"({"name":"list_projects","arguments":{}})"));
      const auto answer = server.answer(id);
      list_calls.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
      // Read after the time is taken, so it does not count. An error reply has no result, and at()
      // then throws and ends the run. The size printed at the end is that of the last answer.
      answer_bytes = answer.at("result").at("content").at(0).at("text").get_ref<const std::string&>().size();
    }
  }
  fs::remove_all(home);

  const auto harvoke = figures(harvoke_starts);
  const auto bare = figures(bare_starts);
  print("cold start to tools/list: harvoke-mcp", harvoke, kHarvokeStarts);
  print("the same exchange with a bare process (cat)", bare, kHarvokeStarts);
  std::printf("harvoke-mcp cold start is %.1fx a bare process spawn (medians; goal within 3x)\n",
              harvoke.median / bare.median);
  if (node_server) {
    const auto node = figures(node_starts);
    print("cold start to tools/list: @modelcontextprotocol/server-memory", node, kNodeStarts);
    // Node over ours, the other way round from the ratio above: 400 ms against 10 ms prints 40.0x.
    std::printf("harvoke-mcp starts %.1fx faster (medians; target at least 20x)\n", node.median / harvoke.median);
  } else {
    std::printf("reference Node server: not measured (node or npm unavailable)\n");
  }
  print("list_projects round trip, 200 stored projects", figures(list_calls), kListCalls);
  std::printf("list_projects answer text: %zu bytes\n", answer_bytes);
}
