/*
 * Turns loosely typed settings, stored queue lists and incoming JSON into values the rest of the
 * program can use directly. Queue questions start from normalized_queue_workers, so the count, the
 * label and each worker's queue option agree on the same 1 to 16 workers. The JSON readers build a
 * complete record first and then assign it to the caller's object. Apart from the reader tables,
 * which are built once, no state is kept between calls.
 */
#include "models.h"

#include <filesystem>
#include <set>

#include "record_reader.h"
#include "text.h"

namespace harvoke::models {

ColimaProfile colima_profile_from_setting(std::string_view setting) {
  return text::to_ascii_lower(text::trim(setting)) == "boost" ? ColimaProfile::Boost : ColimaProfile::Normal;
}

// Tests for Boost only, so a profile added to the enumeration later would get the Normal numbers
// here and in colima_profile_memory_gb until both are extended.
uint32_t colima_profile_cpu(ColimaProfile profile) { return profile == ColimaProfile::Boost ? 4 : 2; }

uint32_t colima_profile_memory_gb(ColimaProfile profile) { return profile == ColimaProfile::Boost ? 8 : 4; }

ColimaBoostStatus ColimaBoostStatus::of(ColimaProfile profile) {
  // The values fill mode, cpu and memory_gb by position. The last two share a type, so swapping
  // them would still compile; Boost must give "boost", 4, 8.
  return {std::string(enum_text(profile)), colima_profile_cpu(profile), colima_profile_memory_gb(profile)};
}

CommandTarget command_target_from_json(const Json* value) {
  // The pointer lets a caller pass a missing key as nullptr, which has to be tested before the
  // value is dereferenced.
  if (value == nullptr || value->is_null()) return CommandTarget::App;
  return enum_from_json<CommandTarget>(*value);
}

std::vector<QueueWorkerConfig> default_queue_workers() { return {QueueWorkerConfig::default_worker()}; }

bool Project::detect_frontend(const std::string& path, ProjectStack stack) {
  // Answers without touching the disk: a Javascript project never counts as having a separate
  // frontend, even though it may well have a package.json.
  if (stack == ProjectStack::Javascript) return false;
  // With an error code the file test answers false for a missing or unreadable folder instead of
  // throwing.
  std::error_code error;
  return std::filesystem::is_regular_file(std::filesystem::path(path) / "package.json", error);
}

bool Project::has_frontend_now() const { return detect_frontend(path, stack); }

std::vector<QueueWorkerConfig> Project::normalized_queue_workers() const {
  std::vector<QueueWorkerConfig> workers = queue_workers.empty() ? default_queue_workers() : queue_workers;
  // Cuts from the end, so the first 16 workers keep their positions and therefore their numbers.
  if (workers.size() > kMaxQueueWorkers) workers.resize(kMaxQueueWorkers);
  return workers;
}

uint32_t Project::normalized_queue_worker_count() const {
  return static_cast<uint32_t>(normalized_queue_workers().size());
}

// Order and duplicates are kept, so "b, a,,b" becomes "b,a,b". Order matters because a Laravel
// worker serves its queues in the order listed.
std::string clean_queue_names(std::string_view typed) {
  std::vector<std::string> names;
  for (const auto& piece : text::split(typed, ',')) {
    std::string name = text::trim(piece);
    if (!name.empty()) names.push_back(std::move(name));
  }
  return text::join(names, ",");
}

std::string Project::queues_for_worker(uint32_t number) const {
  const auto workers = normalized_queue_workers();
  // Workers 0 and 1 both map to index 0, and worker 2 to index 1. Without the test for 0 the
  // unsigned subtraction would wrap to a huge index and answer "default" instead of the first
  // worker's queues.
  const std::size_t index = number == 0 ? 0 : number - 1;
  if (index >= workers.size()) return "default";
  std::string queues = clean_queue_names(workers[index].queues);
  // A worker whose text is only blanks and commas, such as " , ", cleans to nothing and still
  // needs a queue to listen to.
  return queues.empty() ? "default" : queues;
}

std::string Project::worker_queues_label() const {
  const auto workers = normalized_queue_workers();
  std::vector<std::string> pieces;
  for (std::size_t i = 0; i < workers.size(); ++i) {
    // Trims only the ends of the stored text, so "emails , sms" is shown with its inner spaces,
    // whereas queues_for_worker answers "emails,sms".
    pieces.push_back(std::to_string(i + 1) + ": [" + text::trim(workers[i].queues) + "]");
  }
  return text::join(pieces, ", ");
}

std::vector<std::string> Project::configured_queue_names() const {
  // The set both sorts and removes duplicates: workers "high,default" and "default,emails" give
  // default, emails, high. The result therefore says nothing about priority.
  std::set<std::string> names;  // std::string compares byte-wise
  for (const auto& worker : normalized_queue_workers()) {
    for (const auto& piece : text::split(worker.queues, ',')) {
      std::string name = text::trim(piece);
      if (!name.empty()) names.insert(std::move(name));
    }
  }
  // Same fallback as queues_for_worker, so the list is never empty.
  if (names.empty()) return {"default"};
  return {names.begin(), names.end()};
}

void to_json(Json& json, const QueueWorkerConfig& worker) { json = Json{{"queues", worker.queues}}; }

QueueWorkerConfig queue_worker_from_json(const Json& json) {
  if (!json.is_object()) {
    throw Error("invalid type: " + json_form::describe(json) + ", expected struct QueueWorkerConfig");
  }
  // A repeated key is reported through a marker key, so it has to be looked for separately;
  // reading "queues" alone would not reveal it.
  if (json.contains(json_form::duplicate_key_marker("queues"))) throw Error("duplicate field `queues`");
  QueueWorkerConfig worker;
  if (auto found = json.find("queues"); found != json.end()) {
    // Only a missing key keeps the default. An explicit null is found, is not a string, and is
    // rejected.
    if (!found->is_string()) {
      throw Error("invalid type: " + json_form::describe(*found) + ", expected a string");
    }
    worker.queues = found->get<std::string>();
  }
  return worker;
}

// The hook nlohmann::json finds by overload lookup, which lets worker objects be converted with
// get, also inside a vector.
void from_json(const Json& json, QueueWorkerConfig& worker) { worker = queue_worker_from_json(json); }

void from_json(const Json& json, ProjectScan& scan) {
  using record_reader::RecordReader;
  // Built on the first call and reused. Keep the fields in the order of the struct and its JSON
  // writer, because the array form carries no names to match by.
  static const auto reader = RecordReader<ProjectScan>("ProjectScan")
                                 .field("path", &ProjectScan::path)
                                 .field("name", &ProjectScan::name)
                                 .field("stack", &ProjectScan::stack)
                                 .field("is_laravel", &ProjectScan::is_laravel)
                                 .field("laravel_version", &ProjectScan::laravel_version)
                                 .field("php_version", &ProjectScan::php_version)
                                 .field("node_version", &ProjectScan::node_version)
                                 .field("package_manager", &ProjectScan::package_manager)
                                 .field("dev_command", &ProjectScan::dev_command)
                                 .field("dev_tool", &ProjectScan::dev_tool)
                                 .field("database", &ProjectScan::database)
                                 .field("cache", &ProjectScan::cache)
                                 .field("queue", &ProjectScan::queue)
                                 .field("session_driver", &ProjectScan::session_driver)
                                 .field("db_host", &ProjectScan::db_host)
                                 .field("db_port", &ProjectScan::db_port)
                                 .field("db_database", &ProjectScan::db_database)
                                 .field("db_username", &ProjectScan::db_username)
                                 .field("db_password", &ProjectScan::db_password)
                                 .field("app_url", &ProjectScan::app_url)
                                 .field("suggested_domain", &ProjectScan::suggested_domain)
                                 .field("has_artisan", &ProjectScan::has_artisan)
                                 .field("has_composer", &ProjectScan::has_composer)
                                 .field("has_vite", &ProjectScan::has_vite)
                                 .field("warnings", &ProjectScan::warnings)
                                 .field("scripts", &ProjectScan::scripts);
  // Assigned only after the whole record was read, so a throwing read leaves the caller's scan as
  // it was.
  scan = reader.read(json);
}

void from_json(const Json& json, WizardConfig& config) {
  using record_reader::RecordReader;
  static const auto reader = RecordReader<WizardConfig>("WizardConfig")
                                 .field("mode", &WizardConfig::mode)
                                 .field("stack", &WizardConfig::stack)
                                 .field("php_version", &WizardConfig::php_version)
                                 .field("node_version", &WizardConfig::node_version)
                                 .field("package_manager", &WizardConfig::package_manager)
                                 .field("dev_command", &WizardConfig::dev_command)
                                 .field("database", &WizardConfig::database)
                                 .field("cache", &WizardConfig::cache)
                                 .field("queue", &WizardConfig::queue)
                                 .field("web_server", &WizardConfig::web_server)
                                 .field("domain", &WizardConfig::domain)
                                 .field("use_hosts", &WizardConfig::use_hosts);
  config = reader.read(json);
}

void from_json(const Json& json, ExposeOptions& options) {
  using record_reader::RecordReader;
  static const auto reader = RecordReader<ExposeOptions>("ExposeOptions")
                                 .field("password", &ExposeOptions::password)
                                 .field("timeout_minutes", &ExposeOptions::timeout_minutes);
  options = reader.read(json);
}

void to_json(Json& json, const ExecResult& result) {
  // Starts from an empty object so that nothing already held by the target survives among the
  // result's keys.
  json = Json::object();
  json["command"] = result.command;
  json["container"] = result.container;
  // Written by hand because the keys differ from the member names: stdout and stderr are macros in
  // the C library, so the members carry a _text suffix.
  json["stdout"] = result.stdout_text;
  json["stderr"] = result.stderr_text;
  json["exit_code"] = result.exit_code;
  json["success"] = result.success;
}

}  // namespace harvoke::models
