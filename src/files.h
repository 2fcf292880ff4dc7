// Looking at files that other tools wrote (project files such as .env or package.json).
#pragma once

#include <filesystem>
#include <string>

namespace harvoke::files {

// The whole regular file as UTF-8 text. Throws Error with the system's reason ("No such file or
// directory", "Is a directory", ...), "not a regular file" or "stream did not contain valid UTF-8".
std::string read_text(const std::filesystem::path& path);

// Whether the file system has an entry of any kind there (links followed); false when it
// cannot be checked.
bool exists(const std::filesystem::path& path);

}  // namespace harvoke::files
