#include "editor_config.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <system_error>
#include <utility>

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

// Where a file that is not the JSON expected is copied to: "NAME.invalid-<UTC time>".
std::filesystem::path aside_path(const std::filesystem::path& path) {
  std::filesystem::path aside = path;
  aside += ".invalid-" + utc_stamp();
  return aside;
}

// Copied rather than renamed, so the file (or the link to it) stays where it is and the
// document written over it keeps its mode.
void set_aside(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::copy_file(path, aside_path(path), error);
  if (error) throw Error(error.message());
}

bool is_object_or_null(const nlohmann::json& value) { return value.is_object() || value.is_null(); }

}  // namespace

std::optional<nlohmann::json> parse(std::string_view text) {
  auto document = nlohmann::json::parse(text, nullptr, false);
  if (document.is_discarded()) return std::nullopt;
  return document;
}

namespace {

// The document in a file's content (see read); `set_aside` copies text that is not JSON.
std::optional<nlohmann::json> document_of(const std::optional<std::string>& content,
                                          const std::function<void()>& set_aside) {
  if (!content || text::trim_view(*content).empty()) return std::nullopt;
  auto document = parse(*content);
  if (!document) set_aside();
  return document;
}

// The object in a file's document (see read_object); `set_aside` copies a document of another shape.
nlohmann::json object_of(std::optional<nlohmann::json> document, const std::string& member,
                         const std::function<void()>& set_aside) {
  if (!document) return nlohmann::json::object();
  const bool fits = is_object_or_null(*document) &&
                    (member.empty() || !document->is_object() || !document->contains(member) ||
                     is_object_or_null(document->at(member)));
  if (!fits) {
    set_aside();
    return nlohmann::json::object();
  }
  if (document->is_null()) return nlohmann::json::object();
  if (!member.empty() && document->contains(member) && document->at(member).is_null()) {
    (*document)[member] = nlohmann::json::object();
  }
  return std::move(*document);
}

}  // namespace

std::optional<nlohmann::json> read(const std::filesystem::path& path) {
  if (!files::exists(path)) return std::nullopt;
  return document_of(files::read_text(path), [&] { set_aside(path); });
}

nlohmann::json read_object(const std::filesystem::path& path, const std::string& member) {
  return object_of(read(path), member, [&] { set_aside(path); });
}

nlohmann::json read_object_in(const std::filesystem::path& folder, const std::filesystem::path& relative,
                              const std::string& member) {
  const auto set_aside_in = [&] { files::copy_in(folder, relative, aside_path(relative)); };
  return object_of(document_of(files::read_text_in(folder, relative), set_aside_in), member, set_aside_in);
}

std::string text(const nlohmann::json& document) {
  return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

void write(const std::filesystem::path& path, const nlohmann::json& document) {
  files::replace(path, text(document));
}

void write_in(const std::filesystem::path& folder, const std::filesystem::path& relative,
              const nlohmann::json& document) {
  files::replace_in(folder, relative, text(document));
}

}  // namespace harvoke::editor_config
