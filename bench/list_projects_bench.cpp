// How long the project list takes on the private engine of the engine tests, with 1, 10 and 40
// stored projects (every other one with a running app container), beside one `docker ps` and
// beside one status check per project. Run it through the engine script, which starts the engine:
//
//   BUILD_DIR=build tests/engine/run-engine-tests.sh build/bench/list_projects_bench
//
// Each figure is the median of several runs, in milliseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app_state.h"
#include "db.h"
#include "docker.h"
#include "environment.h"
#include "support/brew_locations.h"
#include "support/command_calls.h"
#include "support/engine.h"
#include "support/temp_dir.h"

using namespace harvoke;
using Clock = std::chrono::steady_clock;
using docker::DockerManager;
namespace support = harvoke::testing;

namespace {

constexpr int kRuns = 7;
constexpr int kProjectCounts[] = {1, 10, 40};
// A small image of the test engine that can stand for an app container that runs.
constexpr const char* kStandInImage = "redis:7-alpine";

double median_ms(const std::function<void()>& work) {
  std::vector<double> times;
  for (int run = 0; run < kRuns; ++run) {
    const auto begin = Clock::now();
    work();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Stored projects, every other one with a running app container publishing its port.
class Projects {
 public:
  Projects(AppState& state, const support::TempDir& folders, int count) {
    for (int i = 0; i < count; ++i) {
      auto project = support::engine::project_on("List", folders.path() / std::to_string(i), models::ProjectStack::Laravel);
      project.database = models::DatabaseType::Sqlite;
      project.cache = models::CacheType::File;
      project.queue = models::QueueType::Database;
      project.created_at = project.updated_at = db::now_iso();
      state.db.with([&](db::Database& db) { db.insert_project(project); });
      if (i % 2 == 0) {
        DockerManager::run_success({"run", "-d", "--name", DockerManager::prefix(project) + "-app", "--label",
                                    "harvoke=true", "-p", "127.0.0.1::8080", kStandInImage, "sleep", "infinity"});
      }
      projects_.push_back(project);
    }
  }
  ~Projects() {
    for (const auto& project : projects_) support::engine::remove_from_engine(project);
  }
  const std::vector<models::Project>& all() const { return projects_; }

 private:
  std::vector<models::Project> projects_;
};

void bench(int count) {
  support::TempHome home;
  support::ScopedBrewLocations no_brew;
  support::TempDir folders;
  AppState state(db::Database::open());
  const Projects projects(state, folders, count);

  const double list = median_ms([&] {
    const auto answer = support::call_command(state, "list_projects", Json::object());
    if (!answer || !answer->ok) std::printf("list_projects failed: %s\n", answer ? answer->value.dump().c_str() : "");
  });
  const double per_project = median_ms([&] {
    for (const auto& project : projects.all()) environment::EnvironmentManager::status(project);
  });
  const double one_ps = median_ms([] { DockerManager::list_harvoke_containers(); });
  std::printf("%8d %16.1f %24.1f %14.1f\n", count, list, per_project, one_ps);
}

}  // namespace

int main() {
  if (std::getenv("DOCKER_HOST") == nullptr) {
    std::printf("list_projects_bench needs the test engine: run it through tests/engine/run-engine-tests.sh\n");
    return 0;
  }
  std::printf("list_projects on the test engine, median of %d runs (ms); half the projects run an app container.\n",
              kRuns);
  std::printf("%8s %16s %24s %14s\n", "projects", "list_projects", "one status per project", "one docker ps");
  for (const int count : kProjectCounts) bench(count);
  return 0;
}
