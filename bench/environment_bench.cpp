// How many docker processes one start, one status and one stop of a Laravel environment spawn,
// against a fake docker that answers at once. Prints the counts and the wall time of each, so
// later changes to the build steps can be compared.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "environment.h"
#include "sleeper.h"
#include "uuid.h"

namespace fs = std::filesystem;

namespace {

// Records each call as one line and answers what a healthy environment would.
constexpr const char* kFakeDocker = R"(#!/bin/sh
echo "$*" >> "$HARVOKE_BENCH_LOG"
case "$*" in
  "inspect -f {{.State.Running}} "*) echo true ;;
  "port "*) echo 127.0.0.1:49153 ;;
  "ps "*) echo "harvoke-bench-shop-app|serversideup/php:8.3-fpm-nginx|Up 1 second|127.0.0.1:49153->8080/tcp" ;;
  "exec "*) echo 1 ;;
esac
exit 0
)";

std::size_t lines_in(const fs::path& file) {
  std::ifstream in(file);
  return static_cast<std::size_t>(std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
}

void measure(const char* name, const fs::path& log, const std::function<void()>& operation) {
  fs::remove(log);
  const auto begin = std::chrono::steady_clock::now();
  operation();
  const auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin);
  std::printf("%-8s %4zu docker processes  %8.1f ms\n", name, lines_in(log), elapsed.count());
}

}  // namespace

int main() {
  const fs::path root = fs::temp_directory_path() / ("harvoke-env-bench-" + harvoke::uuid::new_v4());
  const fs::path bin = root / "bin";
  const fs::path project_dir = root / "shop";
  fs::create_directories(bin);
  fs::create_directories(project_dir);
  std::ofstream(project_dir / "artisan") << "<?php\n";
  std::ofstream(project_dir / "package.json") << "{}\n";
  std::ofstream(bin / "docker") << kFakeDocker;
  fs::permissions(bin / "docker", fs::perms::owner_all);
  const fs::path log = root / "calls.log";
  setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
  setenv("HOME", root.c_str(), 1);
  setenv("HARVOKE_BENCH_LOG", log.c_str(), 1);
  harvoke::sleeper::replace([](std::chrono::milliseconds) {});

  harvoke::models::Project project;
  project.id = "bench";
  project.name = "Bench Shop";
  project.path = project_dir.string();
  project.php_version = "8.3";
  project.domain = "bench-shop.test";
  project.use_hosts = false;
  project.queue_workers = {{"default"}, {"emails"}};

  using harvoke::environment::EnvironmentManager;
  std::printf("Laravel + PostgreSQL + Redis, two queue workers, fake docker:\n");
  measure("start", log, [&] {
    const auto status = EnvironmentManager::start(project, false);
    if (status.message) std::printf("         (%s)\n", status.message->c_str());
  });
  measure("status", log, [&] { EnvironmentManager::status(project); });
  measure("stop", log, [&] { EnvironmentManager::stop(project); });
  fs::remove_all(root);
  return 0;
}
