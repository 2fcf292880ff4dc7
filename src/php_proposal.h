// The PHP version the wizard proposes for a composer project: the lowest version it offers that
// everything the project pins admits.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace harvoke::php_proposal {

// The lowest offered version (8.2 to 8.5) that composer.json's require.php, its
// config.platform.php (a floor: the dependencies were resolved for that PHP) and the "php"
// requirement of every package in the folder's composer.lock all admit. None when the project
// states none of these. When no offered version meets them all, a warning names what could not
// be met: a require.php that admits no offered version keeps its own first version; otherwise
// the proposal is the version require.php admits that meets the most. A composer.lock that
// cannot be read is passed over with a warning naming it.
std::optional<std::string> propose(const nlohmann::json& composer, const std::filesystem::path& folder,
                                   std::vector<std::string>& warnings);

}  // namespace harvoke::php_proposal
