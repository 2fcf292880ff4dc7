#include "php_proposal.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <regex>

#include "error.h"
#include "files.h"
#include "json_form.h"
#include "semver.h"
#include "text.h"

namespace harvoke::php_proposal {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The PHP versions the wizard offers, 8.2 to 8.5, as minors of PHP 8, lowest first.
constexpr std::array<std::uint64_t, 4> kOfferedPhp8Minors = {2, 3, 4, 5};

std::string php8(std::uint64_t minor) { return "8." + std::to_string(minor); }

// "8.2, 8.3, 8.4 and 8.5"
std::string offered_versions() {
  std::vector<std::string> offered;
  for (const std::uint64_t minor : kOfferedPhp8Minors) offered.push_back(php8(minor));
  const std::string last = offered.back();
  offered.pop_back();
  return text::join(offered, ", ") + " and " + last;
}

// A constraint the proposed version has to meet, and how a warning names it.
struct Requirement {
  std::string constraint;
  std::string named;
};

// An unreadable constraint admits nothing: the warning then names it.
bool admits(const Requirement& requirement, std::uint64_t minor) {
  return semver::admits_minor(requirement.constraint, 8, minor).value_or(false);
}

// The string found by following `keys` through nested objects; none when a step is missing or
// of another type.
std::optional<std::string> string_at(const json& document, std::initializer_list<const char*> keys) {
  const json* value = &document;
  for (const char* key : keys) {
    const auto found = value->find(key);
    if (found == value->end()) return std::nullopt;
    value = &*found;
  }
  if (!value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// The "php" requirement of every package the folder's composer.lock pins, in the file's order;
// the file is never read through a link out of the folder.
void add_locked_packages(const fs::path& folder, std::vector<Requirement>& requirements,
                         std::vector<std::string>& warnings) {
  const fs::path lock = folder / "composer.lock";
  json document;
  try {
    std::optional<std::string> text;
    try {
      text = files::read_text_in(folder, "composer.lock");
    } catch (const files::OutsideFolder&) {
      throw;
    } catch (const Error& e) {
      throw Error("Could not read " + lock.string() + ": " + e.message());
    }
    if (!text) return;
    try {
      document = json_form::parse_document(*text);
    } catch (const Error& e) {
      throw Error("Could not parse " + lock.string() + ": " + e.message());
    }
  } catch (const Error& e) {
    warnings.push_back(e.message() + " \u2014 the PHP its packages need is not known");
    return;
  }
  for (const char* section : {"packages", "packages-dev"}) {
    const auto packages = document.find(section);
    if (packages == document.end() || !packages->is_array()) continue;
    for (const auto& package : *packages) {
      const auto php = string_at(package, {"require", "php"});
      if (!php) continue;
      const std::string name = string_at(package, {"name"}).value_or("a package");
      requirements.push_back({*php, text::format("composer.lock: {} requires PHP \"{}\"", {name, *php})});
    }
  }
}

// The first "MAJOR.MINOR" written in the constraint, else 8.4.
std::string first_version_in(const std::string& constraint) {
  static const std::regex version("([0-9]+\\.[0-9]+)");
  std::smatch match;
  return std::regex_search(constraint, match, version) ? match[1].str() : "8.4";
}

}  // namespace

std::optional<std::string> propose(const json& composer, const fs::path& folder, std::vector<std::string>& warnings) {
  std::vector<Requirement> requirements;
  const auto required = string_at(composer, {"require", "php"});
  if (required) requirements.push_back({*required, text::format("composer.json requires PHP \"{}\"", {*required})});
  if (const auto platform = string_at(composer, {"config", "platform", "php"})) {
    requirements.push_back({">=" + *platform, text::format("composer.json config.platform.php \"{}\"", {*platform})});
  }
  add_locked_packages(folder, requirements, warnings);
  if (requirements.empty()) return std::nullopt;

  // Among the versions require.php admits, the lowest that meets the most.
  std::optional<std::uint64_t> best;
  std::size_t best_met = 0;
  for (const std::uint64_t minor : kOfferedPhp8Minors) {
    if (required && !admits(requirements.front(), minor)) continue;
    std::size_t met = 0;
    for (const auto& requirement : requirements) met += admits(requirement, minor) ? 1 : 0;
    if (met == requirements.size()) return php8(minor);
    if (!best || met > best_met) {
      best = minor;
      best_met = met;
    }
  }
  if (!best) {
    const std::string first = first_version_in(*required);
    warnings.push_back(text::format("composer.json requires PHP \"{}\", which none of {} meets \u2014 using PHP {}",
                                    {*required, offered_versions(), first}));
    return first;
  }
  std::vector<std::string> unmet;
  for (const auto& requirement : requirements) {
    if (!admits(requirement, *best)) unmet.push_back(requirement.named);
  }
  warnings.push_back(text::format("None of PHP {} meets everything the project requires \u2014 using PHP {}, "
                                  "which does not meet {}",
                                  {offered_versions(), php8(*best), text::join(unmet, "; ")}));
  return php8(*best);
}

}  // namespace harvoke::php_proposal
