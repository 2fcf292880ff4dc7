// Listing and updating a store of 1,000 projects.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "db.h"
#include "uuid.h"

namespace {

using harvoke::db::Database;

// Builds the path and creates nothing. The store gets a folder of its own, so removing that folder
// later takes the whole store with it.
std::filesystem::path fresh_store_file() {
  auto folder = std::filesystem::temp_directory_path() / ("harvoke-bench-" + harvoke::uuid::new_v4());
  return folder / "harvoke.db";
}

harvoke::models::Project project_number(int i) {
  harvoke::models::Project p;
  p.id = harvoke::uuid::new_v4();
  p.name = "Project " + std::to_string(i);
  p.path = "/projects/p" + std::to_string(i);
  p.php_version = "8.3";
  p.domain = "p" + std::to_string(i) + ".test";
  p.queue_workers = {{"default"}, {"emails,sms"}};
  p.created_at = p.updated_at = harvoke::db::now_iso();
  return p;
}

// The members initialise in the order they are declared, so file must stay above store, which
// opens it. The inserted projects are kept so that the update benchmark has their ids.
struct StoreOf1000 {
  std::filesystem::path file = fresh_store_file();
  Database store = Database::open_file(file);
  std::vector<harvoke::models::Project> projects;
  StoreOf1000() {
    for (int i = 0; i < 1000; ++i) {
      projects.push_back(project_number(i));
      store.insert_project(projects.back());
    }
  }
  ~StoreOf1000() { std::filesystem::remove_all(file.parent_path()); }
};

void BM_ListProjects1000(benchmark::State& state) {
  StoreOf1000 fixture;
  for (auto _ : state) benchmark::DoNotOptimize(fixture.store.list_projects());
  // One listing counts as 1000 items, so the rate is in projects per second.
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ListProjects1000)->Unit(benchmark::kMillisecond);

void BM_UpdateProjectOf1000(benchmark::State& state) {
  StoreOf1000 fixture;
  std::size_t next = 0;
  for (auto _ : state) {
    // The index wraps: update 1001 goes back to the first project.
    auto& p = fixture.projects[next++ % fixture.projects.size()];
    p.updated_at = harvoke::db::now_iso();
    fixture.store.update_project(p);
  }
}
BENCHMARK(BM_UpdateProjectOf1000)->Unit(benchmark::kMicrosecond);

}  // namespace
