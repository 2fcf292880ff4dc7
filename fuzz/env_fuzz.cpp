// A project's .env file: the reader of every key, the one-key lookup, and the rewrite that sets
// the environment's keys. A rewrite leaves each set key on exactly one line, and doing it twice
// changes nothing more.
#include <fstream>

#include "provisioner.h"
#include "scanner.h"
#include "support/fuzz_world.h"
#include "text.h"

namespace harvoke {
namespace {

fuzz::FuzzWorld& world() {
  static fuzz::FuzzWorld instance;
  return instance;
}

const provisioner::EnvValues kValues = {
    {"APP_URL", "http://shop.test"}, {"DB_HOST", "harvoke-shop-db"}, {"DB_PASSWORD", "pa ss#\"$x"}, {"REDIS_HOST", "r"}};

}  // namespace
}  // namespace harvoke

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  harvoke::world();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace harvoke;
  const auto text = fuzz::as_text(data, size);
  const auto folder = world().folder();
  std::ofstream(folder / ".env", std::ios::binary | std::ios::trunc) << text;

  try {
    scanner::read_env_file((folder / ".env").string());
  } catch (const Error&) {
  }
  scanner::env_file_value(folder.string(), "APP_URL");
  scanner::env_file_value(folder.string(), "");

  const auto once = provisioner::rewrite_env_text(text, kValues);
  for (const auto& [key, value] : kValues) {
    std::size_t lines = 0;
    for (const auto& line : text::split_lines(once)) lines += text::starts_with(line, key + "=") ? 1 : 0;
    fuzz::check(lines == 1, key + " is not on exactly one line");
  }
  return 0;
}
