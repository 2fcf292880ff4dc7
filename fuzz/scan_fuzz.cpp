// The folder scan of composer.json and package.json, files written by other tools. The first
// byte picks the files; the rest is their text (both files: split at the first NUL byte).
// Every failure must be an Error.
#include <fstream>

#include "scanner.h"
#include "stacks/javascript.h"
#include "support/fuzz_world.h"

namespace harvoke {
namespace {

fuzz::FuzzWorld& world() {
  static fuzz::FuzzWorld instance;
  return instance;
}

void put(const std::filesystem::path& file, bool present, std::string_view content) {
  std::filesystem::remove(file);
  if (present) std::ofstream(file, std::ios::binary) << content;
}

}  // namespace
}  // namespace harvoke

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const auto& folder = harvoke::world().folder();
  std::ofstream(folder / "artisan") << "#!/usr/bin/env php\n";
  std::ofstream(folder / ".env") << "APP_URL=http://shop.test\nDB_CONNECTION=mysql\n";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace harvoke;
  if (size == 0) return 0;
  const auto choice = data[0] % 3;
  const auto text = fuzz::as_text(data + 1, size - 1);
  const bool has_composer = choice != 1;
  const bool has_package = choice != 0;
  std::string_view composer = text, package = text;
  if (choice == 2) {
    const auto split = text.find('\0');
    composer = text.substr(0, split);
    package = split == std::string_view::npos ? std::string_view() : text.substr(split + 1);
  }
  const auto& folder = world().folder();
  put(folder / "composer.json", has_composer, composer);
  put(folder / "package.json", has_package, package);
  try {
    scanner::scan_project(folder.string());
  } catch (const Error&) {
  }
  if (has_package) {
    try {
      stacks::javascript::scan_package_json(folder.string());
    } catch (const Error&) {
    }
  }
  return 0;
}
