/*
 * Reads the CI environment variable, where only the exact text "true" counts.
 */
#include "support/ci_skip.h"

#include <cstdlib>
#include <string_view>

namespace harvoke::testing {

bool under_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace harvoke::testing
