#include "tunnels.h"

#include <signal.h>

#include <climits>
#include <exception>

#include "file_lock.h"
#include "files.h"
#include "json_form.h"
#include "platform.h"
#include "text.h"

namespace harvoke::tunnels {

namespace {

// Thrown inside the reader for any defect; the whole file then reads as empty.
struct Malformed {};

uint32_t read_pid(const Json& value) {
  if (!value.is_number_unsigned()) throw Malformed{};
  const auto pid = value.get<Json::number_unsigned_t>();
  if (pid > UINT32_MAX) throw Malformed{};
  return static_cast<uint32_t>(pid);
}

std::string read_url(const Json& value) {
  if (!value.is_string()) throw Malformed{};
  return value.get<std::string>();
}

// A record is {"pid": N, "url": "..."} (other members ignored) or the pair [N, "..."].
TunnelRecord read_record(const Json& value) {
  if (value.is_array()) {
    if (value.size() != 2) throw Malformed{};
    return {read_pid(value[0]), read_url(value[1])};
  }
  if (!value.is_object()) throw Malformed{};
  for (const char* field : {"pid", "url"}) {
    if (!value.contains(field) || value.contains(json_form::duplicate_key_marker(field))) throw Malformed{};
  }
  return {read_pid(value.at("pid")), read_url(value.at("url"))};
}

TunnelRecords read_records(const std::string& content) {
  const Json document = json_form::parse(content);
  if (!document.is_object()) throw Malformed{};
  const std::string repeated = json_form::duplicate_key_marker("");
  TunnelRecords records;
  for (const auto& [key, value] : document.items()) {
    // A repeated project id keeps its last record, as a map being filled would.
    const std::string id = text::starts_with(key, repeated) ? key.substr(repeated.size()) : key;
    records[id] = read_record(value);
  }
  return records;
}

// Held around every read-change-write of the store.
file_lock::FileLock store_lock() {
  auto file = TunnelStore::path();
  file += ".lock";
  return file_lock::FileLock(file);
}

}  // namespace

std::filesystem::path TunnelStore::path() {
  return platform::data_dir().value_or("/tmp") / "harvoke" / "tunnels.json";
}

std::filesystem::path TunnelStore::log_path(const std::string& project_id) {
  return path().parent_path() / "tunnels" / (project_id + ".log");
}

std::filesystem::path TunnelStore::lock_path(const std::string& project_id) {
  return path().parent_path() / "tunnels" / (project_id + ".lock");
}

TunnelRecords TunnelStore::load_records() {
  try {
    return read_records(files::read_text(path()));
  } catch (const Malformed&) {
  } catch (const std::exception&) {
  }
  return {};
}

void TunnelStore::save_records(const TunnelRecords& records) {
  const auto file = path();
  files::create_folders(file.parent_path());
  Json document = Json::object();
  for (const auto& [id, record] : records) {
    document[id] = Json{{"pid", record.pid}, {"url", record.url}};
  }
  files::replace(file, json_form::dump(document, 2));
}

std::optional<TunnelRecord> TunnelStore::record(const std::string& project_id) {
  const auto records = load_records();
  const auto found = records.find(project_id);
  if (found == records.end()) return std::nullopt;
  return found->second;
}

void TunnelStore::save(const std::string& project_id, const TunnelRecord& record) {
  const auto lock = store_lock();
  auto records = load_records();
  records[project_id] = record;
  save_records(records);
}

void TunnelStore::clear(const std::string& project_id) {
  if (!record(project_id)) return;
  try {
    const auto lock = store_lock();
    auto records = load_records();
    if (records.erase(project_id) == 0) return;
    save_records(records);
  } catch (const std::exception&) {
    // Callers cannot act on it: a stopped tunnel's record is dropped by the next cleanup.
  }
}

bool TunnelStore::is_pid_running(uint32_t pid) {
  // 0 and values beyond pid_t would address a process group or every process.
  if (pid == 0 || pid > static_cast<uint32_t>(INT_MAX)) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0;
}

bool TunnelStore::is_tunnel_running(uint32_t pid) {
  return is_pid_running(pid) && platform::process_runs_program(pid, "cloudflared");
}

void TunnelStore::cleanup_stale() {
  try {
    const auto lock = store_lock();
    auto records = load_records();
    std::erase_if(records, [](const auto& entry) { return !is_tunnel_running(entry.second.pid); });
    save_records(records);
  } catch (const std::exception&) {
    // Start-up goes on without the cleanup.
  }
}

}  // namespace harvoke::tunnels
