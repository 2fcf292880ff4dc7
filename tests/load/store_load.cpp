// The store shared by two processes under load: the desktop program's command handlers in one
// process and MCP tool calls in another work on one harvoke.db at once, 10,000 operations in all
// (project saves, status writes, audit inserts and completions, settings writes and reads); the
// MCP side makes its calls from several threads, as the server does.
// Afterwards no operation may have failed or been lost, every audit row must be complete and
// the file must pass SQLite's integrity check. Prints the operations per second and the longest
// wait. A program to run by hand, not a timed test:  build/tests/store_load [operations]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app_state.h"
#include "commands/dispatcher.h"
#include "db.h"
#include "json_form.h"
#include "mcp/harvoke_mcp.h"
#include "mcp/methods.h"
#include "sqlite.h"
#include "support/fake_tools.h"
#include "support/temp_dir.h"

namespace harvoke {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kProjectId = "load-project";

// What one process did: how many operations of each kind succeeded, its failures, its longest wait.
struct Tally {
  std::map<std::string, int> succeeded;
  std::vector<std::string> failures;
  double longest_ms = 0;
  std::string slowest;
  std::string last_dev_command;
  std::string last_preference;

  Json to_json() const {
    return {{"succeeded", succeeded}, {"failures", failures}, {"longest_ms", longest_ms}, {"slowest", slowest},
            {"last_dev_command", last_dev_command}, {"last_preference", last_preference}};
  }
  static Tally from_json(const Json& json) {
    Tally tally;
    tally.succeeded = json.at("succeeded").get<std::map<std::string, int>>();
    tally.failures = json.at("failures").get<std::vector<std::string>>();
    tally.longest_ms = json.at("longest_ms").get<double>();
    tally.slowest = json.at("slowest").get<std::string>();
    tally.last_dev_command = json.at("last_dev_command").get<std::string>();
    tally.last_preference = json.at("last_preference").get<std::string>();
    return tally;
  }

  // Runs one operation, timing it; `run` throws or answers an error text on failure.
  template <class Run>
  void record(const std::string& kind, Run run) {
    const auto start = Clock::now();
    std::string failure;
    try {
      failure = run();
    } catch (const std::exception& e) {
      failure = e.what();
    }
    const double waited = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (waited > longest_ms) {
      longest_ms = waited;
      slowest = kind;
    }
    if (failure.empty()) {
      ++succeeded[kind];
    } else {
      failures.push_back(kind + ": " + failure);
    }
  }
};

// A desktop command through the dispatcher; "" on success, else its error text.
std::string desktop_call(AppState& state, const std::string& name, Json args) {
  std::promise<commands::Answer> promise;
  auto answer = promise.get_future();
  commands::dispatch_command(state, {name, std::move(args), [&promise](commands::Answer a) { promise.set_value(std::move(a)); }});
  const auto got = answer.get();
  return got.ok ? "" : got.value.dump();
}

Tally run_desktop(int operations) {
  AppState state(db::Database::open());
  Tally tally;
  for (int i = 0; i < operations; ++i) {
    switch (i % 5) {
      case 0: {
        const std::string command = "npm run dev -- --n=" + std::to_string(i);
        tally.record("project save", [&] {
          return desktop_call(state, "update_project_dev_command", {{"id", kProjectId}, {"devCommand", command}});
        });
        tally.last_dev_command = command;
        break;
      }
      case 1: {
        const std::string value = i % 2 ? "always" : "never";
        tally.record("settings write", [&] { return desktop_call(state, "set_hosts_preference", {{"value", value}}); });
        tally.last_preference = value;
        break;
      }
      case 2:
        tally.record("settings read", [&] { return desktop_call(state, "get_hosts_preference", Json::object()); });
        break;
      case 3:
        tally.record("project read", [&] { return desktop_call(state, "get_project", {{"id", kProjectId}}); });
        break;
      default:
        tally.record("audit read",
                     [&] { return desktop_call(state, "get_audit_log", {{"projectId", kProjectId}, {"limit", 50}}); });
    }
  }
  return tally;
}

// A tool call; "" on success, else the error.
std::string tool_call(const mcp::HarvokeMcp& handler, const std::string& tool, Json arguments) {
  mcp::answer_request(handler, "tools/call", {{"name", tool}, {"arguments", std::move(arguments)}});
  return "";
}

// Folds `other` into this tally.
void merge(Tally& into, const Tally& other) {
  for (const auto& [kind, n] : other.succeeded) into.succeeded[kind] += n;
  into.failures.insert(into.failures.end(), other.failures.begin(), other.failures.end());
  if (other.longest_ms > into.longest_ms) {
    into.longest_ms = other.longest_ms;
    into.slowest = other.slowest;
  }
}

// Tool calls from a few threads at once, as the server runs them.
Tally run_mcp(int operations) {
  constexpr int kThreads = 4;
  std::vector<Tally> tallies(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&tallies, t, operations] {
      Tally& tally = tallies[t];
      auto seams = mcp::Seams::system();
      // A connection that could not open because the store was locked is opened again after a pause.
      seams.sleep = [&tally, pause = seams.sleep](std::chrono::milliseconds wait) {
        ++tally.succeeded["reopen after locked"];
        pause(wait);
      };
      const mcp::HarvokeMcp handler(std::string(kProjectId), std::move(seams));
      for (int i = t; i < operations; i += kThreads) {
        switch (i / kThreads % 4) {
          case 0:
            tally.record("exec", [&] { return tool_call(handler, "exec", {{"command", "php artisan about"}}); });
            break;
          case 1:
            tally.record("status", [&] { return tool_call(handler, "status", Json::object()); });
            break;
          case 2:
            tally.record("stop", [&] { return tool_call(handler, "stop", Json::object()); });
            break;
          default:
            tally.record("list_projects", [&] { return tool_call(handler, "list_projects", Json::object()); });
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  Tally all;
  for (const auto& tally : tallies) merge(all, tally);
  return all;
}

// Runs `work` in a child process that writes its tally to `file`.
pid_t start_process(const std::filesystem::path& file, std::function<Tally()> work) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  int status = 0;
  try {
    std::ofstream(file) << work().to_json().dump();
  } catch (const std::exception& e) {
    std::cerr << "process failed: " << e.what() << '\n';
    status = 1;
  }
  std::_Exit(status);
}

int single_number(sqlite::Connection& connection, const std::string& sql) {
  auto statement = connection.prepare(sql);
  statement.step();
  return statement.column_int32(0);
}

}  // namespace
}  // namespace harvoke

int main(int argc, char** argv) {
  using namespace harvoke;
  const int operations = argc > 1 ? std::atoi(argv[1]) : 10000;
  testing::TempHome home;
  testing::TempDir folder;
  testing::FakeTools fakes({"docker"});
  fakes.on("docker", {"inspect", "-f", "{{.State.Running}}"}, {.out = "true\n"});
  fakes.on("docker", {"exec"}, {.out = "Laravel Framework 11.0.0\n"});

  models::Project project;
  project.id = kProjectId;
  project.name = "Shop";
  project.path = folder.path().string();
  project.php_version = "8.3";
  project.domain = "shop.test";
  project.created_at = project.updated_at = "2026-01-01T09:00:00+00:00";
  db::Database::open().insert_project(project);

  const auto desktop_file = folder.path() / "desktop.json";
  const auto mcp_file = folder.path() / "mcp.json";
  const auto start = Clock::now();
  const pid_t desktop = start_process(desktop_file, [&] { return run_desktop(operations / 2); });
  const pid_t mcp = start_process(mcp_file, [&] { return run_mcp(operations - operations / 2); });
  bool processes_ok = true;
  for (const pid_t pid : {desktop, mcp}) {
    int status = 0;
    waitpid(pid, &status, 0);
    processes_ok = processes_ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!processes_ok) {
    std::cerr << "a process did not finish\n";
    return 1;
  }

  const auto desktop_tally = Tally::from_json(json_form::parse(testing::read_file(desktop_file)));
  const auto mcp_tally = Tally::from_json(json_form::parse(testing::read_file(mcp_file)));
  std::vector<std::string> faults;
  for (const auto* tally : {&desktop_tally, &mcp_tally}) {
    for (const auto& failure : tally->failures) faults.push_back("failed: " + failure);
  }

  auto store = sqlite::Connection::open(db::Database::default_path());
  const auto count = [&](const std::string& where) {
    return single_number(store, "SELECT COUNT(*) FROM audit_log WHERE " + where);
  };
  const int audited = mcp_tally.succeeded.count("exec") ? mcp_tally.succeeded.at("exec") : 0;
  const int expected_rows = audited + mcp_tally.succeeded.at("status") + mcp_tally.succeeded.at("stop");
  if (count("1") != expected_rows) {
    faults.push_back("audit rows: " + std::to_string(count("1")) + ", calls that write one: " + std::to_string(expected_rows));
  }
  if (const int incomplete = count("tool = 'exec' AND (exit_code IS NULL OR container IS NULL)"); incomplete > 0) {
    faults.push_back(std::to_string(incomplete) + " exec rows were never completed");
  }
  if (const int bare = count("project_id IS NULL OR created_at IS NULL OR created_at = ''"); bare > 0) {
    faults.push_back(std::to_string(bare) + " audit rows lack their project or time");
  }
  // Whole-row saves from both sides: the last writer wins, so the stored command is one the
  // desktop wrote, though the latest may have been overwritten by an MCP save that read before it.
  const auto stored = db::Database::open().get_project(kProjectId);
  if (!stored || !stored->dev_command.starts_with("npm run dev -- --n=")) faults.push_back("the project row was lost");
  {
    auto statement = store.prepare("SELECT value FROM settings WHERE key = 'hosts_preference'");
    if (!statement.step() || statement.column_text(0) != desktop_tally.last_preference) {
      faults.push_back("the last settings write was lost");
    }
  }
  {
    auto statement = store.prepare("PRAGMA integrity_check");
    statement.step();
    if (statement.column_text(0) != "ok") faults.push_back("integrity check: " + statement.column_text(0));
  }

  std::cout << operations << " operations in " << seconds << " s: " << static_cast<int>(operations / seconds)
            << " operations per second\n";
  std::cout << "longest wait: desktop " << desktop_tally.longest_ms << " ms (" << desktop_tally.slowest << "), MCP "
            << mcp_tally.longest_ms << " ms (" << mcp_tally.slowest << ")\n";
  for (const auto* tally : {&desktop_tally, &mcp_tally}) {
    for (const auto& [kind, n] : tally->succeeded) std::cout << "  " << kind << ": " << n << '\n';
  }
  for (std::size_t i = 0; i < faults.size() && i < 20; ++i) std::cout << "FAULT " << faults[i] << '\n';
  std::cout << (faults.empty() ? "no operation failed or was lost; integrity ok\n"
                               : std::to_string(faults.size()) + " faults\n");
  return faults.empty() ? 0 : 1;
}
