// Which projects have a public tunnel process running, kept across runs in "tunnels.json".
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace harvoke::tunnels {

struct TunnelRecord {
  uint32_t pid = 0;  // the cloudflared process
  std::string url;   // the public address cloudflared announced

  bool operator==(const TunnelRecord&) const = default;
};

// Project id to its tunnel record.
using TunnelRecords = std::map<std::string, TunnelRecord>;

// Stateless operations over the one file shared by both programs. Changes are serialised
// through a lock file beside it, so no change loses another's record.
struct TunnelStore {
  // "tunnels.json" in the data folder, computed on every call.
  static std::filesystem::path path();

  // The output file of a project's cloudflared process, beside "tunnels.json": it outlives the
  // program that started the tunnel, whose address is read from it.
  static std::filesystem::path log_path(const std::string& project_id);
  // The lock file that serialises starting and stopping the project's tunnel across both
  // programs: a project never has two tunnels, and every started one is recorded or ended.
  static std::filesystem::path lock_path(const std::string& project_id);

  // Every read problem (missing file, bad UTF-8, bad JSON, one bad record) reads as empty.
  static TunnelRecords load_records();
  // Throws Error with the system's own message.
  static void save_records(const TunnelRecords& records);

  static std::optional<TunnelRecord> record(const std::string& project_id);
  // Adds or replaces the project's record. Throws Error.
  static void save(const std::string& project_id, const TunnelRecord& record);
  // Drops the project's record; the file is rewritten only when there was one. Never fails.
  static void clear(const std::string& project_id);

  // Whether a process with that id exists and may be signalled by this user. No signal is sent.
  static bool is_pid_running(uint32_t pid);

  // Whether `pid` is a live cloudflared process. A recorded id may have been given to another
  // program since (after a restart, say): every reader of a record decides by this.
  static bool is_tunnel_running(uint32_t pid);

  // Drops the records whose tunnel is gone and always rewrites the file ("{}" when empty).
  // Never fails.
  static void cleanup_stale();
};

}  // namespace harvoke::tunnels
