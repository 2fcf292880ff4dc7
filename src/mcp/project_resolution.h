// Finding a call's project and opening the store while another connection may hold it.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "db.h"
#include "models.h"

namespace harvoke::mcp {

// Opens with `open`; while the failure's message contains "locked", waits 150 ms and then
// 300 ms before the second and third attempts. The third attempt's outcome is final.
db::Database open_db_with_retry(const std::function<db::Database()>& open,
                                const std::function<void(std::chrono::milliseconds)>& sleep);

// The id of the first project (in the order given) whose folder holds `directory`, lies inside it
// or is it, compared on whole components of canonical paths. A folder that no longer resolves
// matches only when its stored path is exactly the directory's text.
std::optional<std::string> project_for_directory(const std::vector<models::Project>& projects,
                                                 const std::filesystem::path& directory);

}  // namespace harvoke::mcp
