// Who the program is, fixed when it is built: name, version, description and application
// identifier (also the GTK application id).
#pragma once

#include <string_view>

#include "semver.h"

namespace harvoke::desktop {

struct Identity {
  std::string_view product_name;  // also the window title
  semver::Version version;
  std::string_view description;
  std::string_view program_name;
  std::string_view application_id;
};

// The program's identity, its version text parsed as a semantic version. When that fails the
// program says so on standard error and exits with status 101.
Identity program_identity();

// With "--version" among the arguments, prints the program name, version and description and
// answers true.
bool print_version_if_asked(int argc, char** argv);

}  // namespace harvoke::desktop
