// Scanning a Laravel project with and without a node_modules tree of 50,000 files: the scan
// reads only the files it names, so both should take about the same time.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "scanner.h"
#include "uuid.h"

namespace {

namespace fs = std::filesystem;

// The parent folders are made first, since an output stream creates a file but no folder; folders
// that already exist are no error. The stream is a temporary, so the file is flushed and closed
// before the function returns.
void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

void write_laravel_project(const fs::path& folder) {
  write_file(folder / "artisan", "#!/usr/bin/env php\n");
  write_file(folder / "composer.json", R"({"require":{"php":"^8.3","laravel/framework":"^11.0"}})");
  write_file(folder / ".env",
             "APP_URL=http://shop.test\nDB_CONNECTION=pgsql\nDB_DATABASE=shop\nCACHE_STORE=redis\n"
             "QUEUE_CONNECTION=redis\nSESSION_DRIVER=redis\n");
  write_file(folder / "package.json",
             R"({"scripts":{"dev":"vite","build":"vite build"},"devDependencies":{"vite":"^5"}})");
  write_file(folder / "vite.config.js", "export default {}\n");
  for (const char* name : {"database", "cache", "queue", "session"}) {
    write_file(folder / "config" / (std::string(name) + ".php"),
               "<?php return ['default' => env('X', 'redis'), 'driver' => env('Y', 'file')];\n");
  }
}

// 500 packages of 100 files each, two folders deep like real packages.
void write_node_modules(const fs::path& folder) {
  // 500 packages of one package.json and 99 files under dist each make the 50,000 files.
  for (int package = 0; package < 500; ++package) {
    const fs::path root = folder / "node_modules" / ("package-" + std::to_string(package));
    write_file(root / "package.json", R"({"name":"p","scripts":{"dev":"vite"}})");
    // Counts from 1 because package.json is the hundredth file of the package. The last digit
    // picks the subfolder, so file 37 lands in dist/7/file-37.js.
    for (int file = 1; file < 100; ++file) {
      write_file(root / "dist" / std::to_string(file % 10) / ("file-" + std::to_string(file) + ".js"),
                 "module.exports = {}\n");
    }
  }
}

// Both sample trees live under one uniquely named folder, which the destructor removes whole. The
// paths are initialised in declaration order, so root must stay above the two members built from
// it.
struct Projects {
  fs::path root = fs::temp_directory_path() / ("harvoke-scan-bench-" + harvoke::uuid::new_v4());
  fs::path bare = root / "bare";
  fs::path with_modules = root / "with-modules";

  Projects() {
    write_laravel_project(bare);
    write_laravel_project(with_modules);
    write_node_modules(with_modules);
  }
  ~Projects() { fs::remove_all(root); }
};

// The trees are written on the first call and removed at normal program exit. Both benchmarks call
// this while passing an argument to scan, so the writing is done before the timed loop starts.
const Projects& projects() {
  static const Projects instance;
  return instance;
}

// The path is converted outside the loop to keep that work out of the timing, and DoNotOptimize
// keeps the compiler from dropping a scan whose result is unused.
void scan(benchmark::State& state, const fs::path& folder) {
  const std::string path = folder.string();
  for (auto _ : state) benchmark::DoNotOptimize(harvoke::scanner::scan_project(path));
}

void BM_ScanBareProject(benchmark::State& state) { scan(state, projects().bare); }
void BM_ScanProjectWith50000NodeModuleFiles(benchmark::State& state) { scan(state, projects().with_modules); }

BENCHMARK(BM_ScanBareProject)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScanProjectWith50000NodeModuleFiles)->Unit(benchmark::kMicrosecond);

}  // namespace
