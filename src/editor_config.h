// The JSON configuration files of other applications (Cursor, Claude Desktop): read without
// ever losing what the user wrote there, and written in the one layout they all get.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace harvoke::editor_config {

// The text as JSON; none when it is not JSON. Objects keep their members sorted by key.
std::optional<nlohmann::json> parse(std::string_view text);

// The document in the file; none when the file is missing or holds only white space. A file
// holding anything else that is not JSON is first copied to "NAME.invalid-<UTC time>", so the
// document written in its place loses nothing. Throws Error when the file cannot be read
// or copied.
std::optional<nlohmann::json> read(const std::filesystem::path& path);

// The object in the file (see read), with its member `member` (when named and present) an
// object too; a JSON null counts as an empty object in both places. Missing or blank: an
// empty object. A document of another shape is set aside like text that is not JSON.
nlohmann::json read_object(const std::filesystem::path& path, const std::string& member = {});

// Pretty with two-space indentation, members sorted by key, and one trailing newline.
std::string text(const nlohmann::json& document);

// Writes text(document) through files::replace, so writers running at the same time never mix
// their documents and the file keeps its mode and symbolic link. Throws Error.
void write(const std::filesystem::path& path, const nlohmann::json& document);

// read_object and write for the file `relative` of a folder others may change (a project's):
// the file is read, set aside (within that folder, keeping its permission bits) and replaced
// without following a link out of the folder; one that leads out is an Error "{link} links to
// {target}, outside {folder}".
nlohmann::json read_object_in(const std::filesystem::path& folder, const std::filesystem::path& relative,
                              const std::string& member = {});
void write_in(const std::filesystem::path& folder, const std::filesystem::path& relative,
              const nlohmann::json& document);

}  // namespace harvoke::editor_config
