#include "semver.h"

#include <charconv>

#include "error.h"

namespace harvoke::semver {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }

bool all_digits(std::string_view text) {
  for (const char c : text) {
    if (!is_digit(c)) return false;
  }
  return true;
}

std::uint64_t number(std::string_view part, std::string_view text) {
  std::uint64_t value = 0;
  const bool digits = !part.empty() && all_digits(part) && (part.size() == 1 || part.front() != '0');
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (!digits || error != std::errc() || end != part.data() + part.size()) {
    throw Error("Invalid version \"" + std::string(text) + "\": \"" + std::string(part) + "\" is not a version number");
  }
  return value;
}

// Dot-separated identifiers, none empty; numeric pre-release identifiers have no leading zero.
void check_identifiers(std::string_view identifiers, bool numeric_without_leading_zero, std::string_view text) {
  size_t start = 0;
  while (true) {
    const size_t dot = identifiers.find('.', start);
    const std::string_view identifier = identifiers.substr(start, dot == std::string_view::npos ? dot : dot - start);
    bool valid = !identifier.empty();
    for (const char c : identifier) valid = valid && is_identifier_char(c);
    if (valid && numeric_without_leading_zero && all_digits(identifier)) {
      valid = identifier.size() == 1 || identifier.front() != '0';
    }
    if (!valid) {
      throw Error("Invalid version \"" + std::string(text) + "\": bad identifier \"" + std::string(identifier) + "\"");
    }
    if (dot == std::string_view::npos) return;
    start = dot + 1;
  }
}

}  // namespace

Version parse(std::string_view text) {
  Version version;
  std::string_view core = text;
  if (const size_t plus = core.find('+'); plus != std::string_view::npos) {
    version.build = std::string(core.substr(plus + 1));
    check_identifiers(version.build, false, text);
    core = core.substr(0, plus);
  }
  if (const size_t dash = core.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(core.substr(dash + 1));
    check_identifiers(version.pre_release, true, text);
    core = core.substr(0, dash);
  }
  const size_t first = core.find('.');
  const size_t second = first == std::string_view::npos ? first : core.find('.', first + 1);
  if (second == std::string_view::npos || core.find('.', second + 1) != std::string_view::npos) {
    throw Error("Invalid version \"" + std::string(text) + "\": expected MAJOR.MINOR.PATCH");
  }
  version.major = number(core.substr(0, first), text);
  version.minor = number(core.substr(first + 1, second - first - 1), text);
  version.patch = number(core.substr(second + 1), text);
  return version;
}

std::string to_string(const Version& version) {
  std::string text =
      std::to_string(version.major) + "." + std::to_string(version.minor) + "." + std::to_string(version.patch);
  if (!version.pre_release.empty()) text += "-" + version.pre_release;
  if (!version.build.empty()) text += "+" + version.build;
  return text;
}

}  // namespace harvoke::semver
