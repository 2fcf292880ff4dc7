// Whole-file reads and writes with the operating system's own error texts.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace harvoke::files {

// Creates the folder and every missing parent (mode 0777 before the umask). Throws Error.
void create_folders(const std::filesystem::path& folder);

// The whole file as text. Throws Error when it cannot be read or is not valid UTF-8.
std::string read_text(const std::filesystem::path& path);

// Writes `content` over the file in place (created 0666 before the umask, else truncated),
// so a bind mount of the file keeps seeing it. Throws Error.
void write(const std::filesystem::path& path, std::string_view content);

// Writes `content` to a new file beside `path` and renames it over `path`, so a reader
// never sees a half-written file. Throws Error.
void replace(const std::filesystem::path& path, std::string_view content);

}  // namespace harvoke::files
