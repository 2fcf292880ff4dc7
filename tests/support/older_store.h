// A store file as the releases before engine names were stored wrote it, for the tests of what an
// upgrade keeps.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace harvoke::testing {

// One project row of such a store: at /code/{id}, domain {id}.test, PHP 8.3, Redis cache and
// queue, nginx.
struct OlderRow {
  std::string id;
  std::string name;
  std::string created_at;
  std::string database = "postgresql";
};

// Writes the store with its 23 project columns, none of them an engine name.
void write_older_store(const std::filesystem::path& file, const std::vector<OlderRow>& rows);

}  // namespace harvoke::testing
