// A project's .env file: the reader of every key, the one-key lookup, and the rewrite that sets
// the environment's keys. A rewrite ends with the set keys' lines, every value set reads back
// as it was given, and doing it twice changes nothing more.
#include <fstream>

#include "env_file.h"
#include "error.h"
#include "support/fuzz_world.h"

namespace harvoke {
namespace {

fuzz::FuzzWorld& world() {
  static fuzz::FuzzWorld instance;
  return instance;
}

const env_file::Values kValues = {{"APP_URL", "http://shop.test"},
                                  {"DB_HOST", "harvoke-shop-db"},
                                  {"DB_PASSWORD", "pa=\"ss #${APP_KEY}\\"},
                                  {"MAIL_FROM_NAME", "Caf\xc3\xa9 'x'\n\tz"},
                                  {"REDIS_HOST", "r"}};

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
    env_file::read(folder / ".env");
  } catch (const Error&) {
  }
  env_file::project_value(folder.string(), "APP_URL");
  env_file::project_value(folder.string(), "");

  std::string once;
  try {
    once = env_file::rewrite(text, kValues);
  } catch (const Error&) {
    return 0;  // a quoted value that never closes: nothing is written
  }
  fuzz::check(once.ends_with(env_file::rewrite("", kValues)), "the set keys are not the last lines");
  const auto read_back = env_file::parse(once);
  for (const auto& [key, value] : kValues) {
    const auto found = read_back.find(key);
    fuzz::check(found != read_back.end() && found->second == value, key + " does not read back as written");
  }
  fuzz::check(env_file::rewrite(once, kValues) == once, "a second rewrite changed the text");
  return 0;
}
