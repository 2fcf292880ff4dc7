#include "editor_config.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "error.h"
#include "files.h"
#include "text.h"

namespace harvoke::editor_config {

namespace {

// "20250102T030405.678Z": sorts by time and is a plain file name on every system.
std::string utc_stamp() {
  const auto now = std::chrono::system_clock::now();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(now);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now - seconds).count();
  const std::time_t whole = std::chrono::system_clock::to_time_t(seconds);
  std::tm utc{};
  gmtime_r(&whole, &utc);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02dT%02d%02d%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis));
  return stamp;
}

// Copied rather than renamed, so the file (or the link to it) stays where it is and the
// document written over it keeps its mode.
void set_aside(const std::filesystem::path& path) {
  std::filesystem::path aside = path;
  aside += ".invalid-" + utc_stamp();
  std::error_code error;
  std::filesystem::copy_file(path, aside, error);
  if (error) throw Error(error.message());
}

bool is_object_or_null(const nlohmann::json& value) { return value.is_object() || value.is_null(); }

}  // namespace

std::optional<nlohmann::json> parse(std::string_view text) {
  auto document = nlohmann::json::parse(text, nullptr, false);
  if (document.is_discarded()) return std::nullopt;
  return document;
}

std::optional<nlohmann::json> read(const std::filesystem::path& path) {
  if (!files::exists(path)) return std::nullopt;
  const std::string content = files::read_text(path);
  if (text::trim_view(content).empty()) return std::nullopt;
  auto document = parse(content);
  if (!document) set_aside(path);
  return document;
}

nlohmann::json read_object(const std::filesystem::path& path, const std::string& member) {
  auto document = read(path);
  if (!document) return nlohmann::json::object();
  const bool fits = is_object_or_null(*document) &&
                    (member.empty() || !document->is_object() || !document->contains(member) ||
                     is_object_or_null(document->at(member)));
  if (!fits) {
    set_aside(path);
    return nlohmann::json::object();
  }
  if (document->is_null()) return nlohmann::json::object();
  if (!member.empty() && document->contains(member) && document->at(member).is_null()) {
    (*document)[member] = nlohmann::json::object();
  }
  return std::move(*document);
}

std::string text(const nlohmann::json& document) {
  return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

void write(const std::filesystem::path& path, const nlohmann::json& document) {
  files::replace(path, text(document));
}

}  // namespace harvoke::editor_config
