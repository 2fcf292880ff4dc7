// Semantic version texts ("MAJOR.MINOR.PATCH", optionally "-pre.release" and "+build") and
// composer version constraints.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace harvoke::semver {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // without its "-"; empty for a release
  std::string build;        // without its "+"; empty when none
};

// Parses a semantic version exactly: three numbers without leading zeros, then optional
// dot-separated pre-release and build identifiers of [0-9A-Za-z-]. Throws Error otherwise.
Version parse(std::string_view text);

// The version's text, as parsed.
std::string to_string(const Version& version);

// Whether a composer version constraint ("^7.3|^8.0", ">=8.1 <8.4", "~8.1.0", "8.2.*",
// "8.0 - 8.2") admits some release MAJOR.MINOR.x. Stability flags and pre-release suffixes are
// ignored. None when the constraint cannot be read.
std::optional<bool> admits_minor(std::string_view constraint, std::uint64_t major, std::uint64_t minor);

}  // namespace harvoke::semver
