// Whole-file reads and writes with the operating system's own error texts.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace harvoke::files {

// Creates the folder and every missing parent (mode 0777 before the umask). Throws Error.
void create_folders(const std::filesystem::path& folder);

// The whole regular file as it is. Throws Error with the system's reason ("No such file or
// directory", "Is a directory", ...) or "not a regular file".
std::string read_bytes(const std::filesystem::path& path);

// The whole regular file as UTF-8 text. Throws Error with the system's reason ("No such file or
// directory", "Is a directory", ...), "not a regular file" or "stream did not contain valid UTF-8".
std::string read_text(const std::filesystem::path& path);

// The whole regular file, every invalid UTF-8 sequence replaced by U+FFFD: for text files people
// edit, where one stray byte must not hide the rest. Throws Error as read_text does otherwise.
std::string read_lossy_text(const std::filesystem::path& path);

// Whether the file system has an entry of any kind there (links followed); false when it
// cannot be checked.
bool exists(const std::filesystem::path& path);

// Writes `content` over the file in place (created 0666 before the umask, else truncated),
// so a bind mount of the file keeps seeing it. Throws Error.
void write(const std::filesystem::path& path, std::string_view content);

// Writes `content` to a new file beside the file `path` names and renames it over that file,
// so neither a reader nor a failed write ever sees a half-written file; the folder is synced
// after the rename. A symbolic link stays in place and its target is replaced. An existing
// file this process may not write is refused ("Permission denied"); otherwise it keeps its
// permission bits and its ACL (whose mask the group bits then show), and its owner and group
// where this process may set them. A new file is
// created 0666 before the umask. Throws Error.
void replace(const std::filesystem::path& path, std::string_view content);

}  // namespace harvoke::files
