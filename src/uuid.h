// Random identifiers.
#pragma once

#include <string>

namespace harvoke::uuid {

// A random version-4 UUID in lower case, for example "3f2b...-4...".
std::string new_v4();

}  // namespace harvoke::uuid
