/*
 * Checks slugify against a table of names, including letters beyond ASCII.
 */
#include <gtest/gtest.h>

#include "scanner.h"

namespace harvoke::scanner {
namespace {

TEST(Slugify, Table) {
  // Two spaces give two dashes, dashes at the ends are dropped, and a capital sigma ending a word
  // becomes the final form.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"My App", "my-app"},
      {"My  App", "my--app"},
      {"Foo_Bar.x2", "foo-bar-x2"},
      {"--Hello--", "hello"},
      {"Café Ünïcode", "café-ünïcode"},
      {"123", "123"},
      {"!!!", ""},
      {"ΟΔΟΣ", "οδος"},
      {"Ⅻ ½", "ⅻ-½"},
  };
  for (const auto& [name, slug] : cases) EXPECT_EQ(slugify(name), slug) << name;
}

}  // namespace
}  // namespace harvoke::scanner
