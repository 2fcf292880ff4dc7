// A Laravel project's .env file: read as Laravel's reader (phpdotenv 5) reads it, and rewritten
// so that every value set reads back exactly under that reader.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace harvoke::env_file {

// KEY to value. A byte-order mark, "export " before a name, quotes (double-quoted escapes
// included), comments after a value and values spanning lines read as Laravel reads them; the
// last occurrence of a key wins and a bare `KEY` line unsets it. `${NAME}` stays as written.
// Lines Laravel would refuse are read leniently: an unquoted value with blanks inside keeps
// them, an unknown escape or a missing closing quote keeps what is there, a bad name is skipped.
std::map<std::string, std::string> parse(std::string_view text);

// The file's text with invalid UTF-8 replaced, as parse reads it. Throws Error
// "Could not read {path}" when the file cannot be read.
std::map<std::string, std::string> read(const std::filesystem::path& path);

// One key of the project's .env (never .env.example); none when the key is missing, or the file
// is missing, unreadable or a link that leads out of the project folder.
std::optional<std::string> project_value(const std::string& project_path, std::string_view key);

// Keys and their values, each key once.
using Values = std::vector<std::pair<std::string, std::string>>;

// `text` with every key of `values` set: each entry whose first line starts with "KEY=" goes
// (with the lines of a value spanning lines), and "KEY=value" is appended in the order of
// `values`. Other lines keep their place; line ends become "\n" and a non-empty result ends
// with one. Each value is written plain where Laravel reads it back unchanged so, else quoted.
// Throws Error when a quoted value in `text` never closes (Laravel would then read none of the
// lines after it) and for a value holding a NUL byte, which no environment variable carries.
std::string rewrite(std::string_view text, const Values& values);

}  // namespace harvoke::env_file
