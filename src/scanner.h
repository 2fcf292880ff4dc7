// Project folder scanning and the naming rules derived from a project's name.
#pragma once

#include <string>
#include <string_view>

namespace harvoke::scanner {

// Lower-cases `name` (full Unicode mapping), turns every character that is neither alphabetic
// nor a number into one "-" (runs are kept), and trims "-" at both ends. May be empty.
std::string slugify(std::string_view name);

}  // namespace harvoke::scanner
