/*
 * Converts queue worker lists to and from JSON, repairs such lists, and derives a project's
 * runnable dev commands from its package.json. Parsing does not apply the cap or the "default"
 * text, so a parsed list meets those rules only after normalize_queue_workers. The two JSON
 * functions turn a failure into a default worker list, while list_dev_scripts passes read and
 * parse errors on to its caller.
 */
#include "project_config.h"

#include <filesystem>
#include <set>

#include "error.h"
#include "files.h"
#include "json_form.h"
#include "text.h"

namespace harvoke::project_config {

using models::QueueWorkerConfig;

void normalize_queue_workers(std::vector<QueueWorkerConfig>& workers) {
  if (workers.empty()) workers = models::default_queue_workers();
  // Shrinking keeps the order and drops the tail: with a limit of 16, a list of 20 loses its last
  // four.
  if (workers.size() > models::kMaxQueueWorkers) workers.resize(models::kMaxQueueWorkers);
  for (auto& worker : workers) {
    // Trimming serves the test only: "  " becomes "default", but " mail " keeps its spaces.
    if (text::trim_view(worker.queues).empty()) worker.queues = "default";
  }
}

std::string serialize_queue_workers(const std::vector<QueueWorkerConfig>& workers) {
  try {
    return Json(workers).dump();
  } catch (const std::exception&) {
    // One worker that cannot be written costs the whole list, not just its own entry.
    return R"([{"queues":"default"}])";
  }
}

std::vector<QueueWorkerConfig> parse_queue_workers_json(std::string_view text) {
  try {
    const Json document = json_form::parse(text);
    if (!document.is_array()) return models::default_queue_workers();
    std::vector<QueueWorkerConfig> workers;
    // An item that throws discards the items already read as well. An empty array is no failure
    // and returns an empty list.
    for (const auto& item : document) workers.push_back(models::queue_worker_from_json(item));
    return workers;
  } catch (const std::exception&) {
    return models::default_queue_workers();
  }
}

namespace {

// Script names offered as dev commands, compared after Unicode lower-casing; "build..." also counts.
bool is_dev_script_name(const std::string& key) {
  static const std::set<std::string> names{"dev", "start", "serve", "watch", "develop", "preview"};
  const std::string lower = text::to_lower(key);
  // The prefix test is for "build" alone: "Build:prod" counts, "dev:ssr" does not.
  return names.contains(lower) || lower.starts_with("build");
}

}  // namespace

std::vector<std::string> list_dev_scripts(const models::Project& project) {
  // The set sorts the result and merges a stored command that equals a script's command.
  std::set<std::string> commands{project.dev_command};
  const auto path = std::filesystem::path(project.path) / "package.json";
  std::error_code error;
  // With the error_code overload a missing or unreachable file does not throw; the stored command
  // is then the only entry.
  if (!std::filesystem::is_regular_file(path, error)) return {commands.begin(), commands.end()};

  const std::string content = with_context("Failed to read " + path.string(), [&] { return files::read_text(path); });
  const auto package =
      with_context("Failed to parse " + path.string(), [&] { return json_form::parse_document(content); });
  if (const auto scripts = package.find("scripts"); scripts != package.end() && scripts->is_object()) {
    for (const auto& script : scripts->items()) {
      // The key keeps its own spelling, since only the comparison is lower-cased: "Dev" under npm
      // gives "npm run Dev".
      if (is_dev_script_name(script.key())) commands.insert(project.package_manager + " run " + script.key());
    }
  }
  return {commands.begin(), commands.end()};
}

}  // namespace harvoke::project_config
