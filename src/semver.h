// Semantic version texts ("MAJOR.MINOR.PATCH", optionally "-pre.release" and "+build").
#pragma once

#include <cstdint>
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

}  // namespace harvoke::semver
