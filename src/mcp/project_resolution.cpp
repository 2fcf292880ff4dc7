/*
 * Opens the store with a limited number of retries while it is locked, and finds the project that
 * belongs to a directory. Folders are compared in canonical form, so symbolic links and ".." do
 * not hide a match; a stored folder that does not resolve is compared as text.
 */
#include "project_resolution.h"

#include <algorithm>
#include <system_error>

#include "error.h"
#include "text.h"

namespace harvoke::mcp {

namespace {

// Goes by the message's wording, so changing that text would turn the retries off.
bool is_locked_failure(const std::exception& failure) { return text::contains(top_level_message(failure), "locked"); }

// Whether `inner` is `outer` or lies below it, component by component (/a/bc is not inside /a/b).
bool lies_within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  // True when all of outer's components matched: /a/b/c lies within /a/b, while /a/bc differs at
  // the second name.
  return std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end()).first == outer.end();
}

std::optional<std::filesystem::path> resolved_path(const std::filesystem::path& path) {
  std::error_code error;
  // canonical needs an existing path; the error code turns a missing folder into none instead of
  // an exception.
  auto resolved = std::filesystem::canonical(path, error);
  if (error) return std::nullopt;
  return resolved;
}

}  // namespace

db::Database open_db_with_retry(const std::function<db::Database()>& open,
                                const std::function<void(std::chrono::milliseconds)>& sleep) {
  using std::chrono::milliseconds;
  for (const milliseconds wait : {milliseconds(150), milliseconds(300)}) {
    try {
      return open();
    } catch (const std::exception& failure) {
      if (!is_locked_failure(failure)) throw;
    }
    sleep(wait);
  }
  // The third and last try, after 450 ms of waiting, stands outside the catch so that its failure
  // reaches the caller.
  return open();
}

std::optional<std::string> project_for_directory(const std::vector<models::Project>& projects,
                                                 const std::filesystem::path& directory) {
  const auto directory_text = text::lossy_utf8(directory.string());
  const auto canonical_directory = resolved_path(directory);
  // The first match in list order wins, not the closest: for /a/b/c, projects at /a and /a/b both
  // match.
  for (const auto& project : projects) {
    const auto folder = resolved_path(project.path);
    if (!folder) {
      if (project.path == directory_text) return project.id;
      continue;
    }
    if (!canonical_directory) continue;
    if (lies_within(*canonical_directory, *folder) || lies_within(*folder, *canonical_directory)) {
      return project.id;
    }
  }
  return std::nullopt;
}

}  // namespace harvoke::mcp
