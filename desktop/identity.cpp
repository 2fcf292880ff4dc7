/*
 * Holds the program's fixed identity and prints it for --version. Both uses go through
 * program_identity, which parses the version text afresh each time, so a malformed version ends
 * the program with status 101 even when only --version was asked for.
 */
#include "identity.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

namespace harvoke::desktop {

namespace {

// The build passes the project's version.
constexpr std::string_view kVersion = HARVOKE_VERSION;
constexpr int kContextFailureStatus = 101;

semver::Version parsed_version_or_exit() {
  try {
    return semver::parse(kVersion);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "harvoke: the compiled-in context failed during creation: %s\n", error.what());
    std::exit(kContextFailureStatus);
  }
}

}  // namespace

Identity program_identity() {
  return {
      .product_name = "Harvoke",
      .version = parsed_version_or_exit(),
      .description = "Harvoke - Laravel development environments made easy",
      .program_name = "harvoke",
      .application_id = "dev.harvoke.Harvoke",
  };
}

bool print_version_if_asked(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    // Matches the exact argument in any position after the program name; others are passed over
    // without complaint.
    if (std::string_view(argv[i]) != "--version") continue;
    const Identity identity = program_identity();
    // A string_view need not end in a null byte, so its length is passed along as the precision.
    std::printf("%.*s %s\n%.*s\n", static_cast<int>(identity.program_name.size()), identity.program_name.data(),
                semver::to_string(identity.version).c_str(), static_cast<int>(identity.description.size()),
                identity.description.data());
    return true;
  }
  return false;
}

}  // namespace harvoke::desktop
