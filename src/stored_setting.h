// One setting of the application database read at the moment of use, for code that holds no
// connection of its own.
#pragma once

#include <string>

namespace harvoke::stored_setting {

// The value stored under `key`, or `fallback` when it is missing, empty or cannot be read.
// Opens its own short-lived connection.
std::string read_or(const std::string& key, std::string fallback);

}  // namespace harvoke::stored_setting
