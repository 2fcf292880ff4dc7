// Small text helpers shared by every module.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace harvoke::text {

// Decodes bytes as UTF-8, writing U+FFFD for every invalid sequence.
std::string lossy_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// Trims ASCII and Unicode white space at both ends.
std::string_view trim_view(std::string_view value);
std::string trim(std::string_view value);
std::string trim_start(std::string_view value);
std::string trim_end(std::string_view value);
// Removes every `c` at both ends (repeats included; the two ends are independent).
std::string_view trim_matches(std::string_view value, char c);

// Splits at "\n", dropping one "\r" before each break; a final line break adds no empty line.
std::vector<std::string> split_lines(std::string_view value);
std::vector<std::string> split(std::string_view value, char separator);
std::string join(const std::vector<std::string>& parts, std::string_view separator);

std::string to_ascii_lower(std::string_view value);
// The full Unicode default lower-case mapping (one character may become several; final sigma
// included). Invalid UTF-8 sequences become U+FFFD.
std::string to_lower(std::string_view value);
// Latin letters in place of every script's letters, with accents and ligatures written out in
// ASCII ("Café" -> "Cafe", "Straße" -> "Strasse", "Москва" -> "Moskva"); what has no ASCII
// form stays as it is.
std::string fold_to_ascii(std::string_view value);
bool starts_with(std::string_view value, std::string_view prefix);
bool ends_with(std::string_view value, std::string_view suffix);
bool contains(std::string_view value, std::string_view needle);
std::string replace_all(std::string value, std::string_view from, std::string_view to);

// Fills "{}" placeholders from left to right.
std::string format(std::string_view pattern, const std::vector<std::string>& values);

// One single-quoted POSIX shell word: every ' becomes '\''.
std::string shell_quote(std::string_view value);

}  // namespace harvoke::text
