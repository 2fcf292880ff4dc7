// Commands over /etc/hosts entries and the user's preference about editing it. The three hosts
// commands run on the main thread, so an administrator prompt holds the window until answered.
#include <string>

#include "commands/command_groups.h"
#include "db.h"
#include "hosts.h"

namespace harvoke::commands {

namespace {

using hosts::HostsManager;

constexpr const char* kHostsPreferenceKey = "hosts_preference";
constexpr const char* kProjectAddress = "127.0.0.1";

models::HostsStatus check_hosts(AppState&, std::string domain) { return HostsManager::status(domain); }

models::HostsActionResult configure_hosts(AppState&, std::string domain) {
  return HostsManager::add_entry(domain, kProjectAddress);
}

models::HostsActionResult remove_hosts(AppState&, std::string domain) { return HostsManager::remove_entry(domain); }

// An unreadable setting reads as unset; only a poisoned lock is an answer of its own.
models::HostsPreferenceValue get_hosts_preference(AppState& state) {
  return state.db.with([](db::Database& db) {
    models::HostsPreferenceValue preference;
    try {
      if (auto stored = db.get_setting(kHostsPreferenceKey)) preference.value = std::move(*stored);
    } catch (const Error&) {
    }
    return preference;
  });
}

void set_hosts_preference(AppState& state, std::string value) {
  state.db.with([&](db::Database& db) { db.set_setting(kHostsPreferenceKey, value); });
}

}  // namespace

std::span<const Command> hosts_commands() {
  static const Command commands[] = {
      sync_command("check_hosts", check_hosts, "domain"),
      sync_command("configure_hosts", configure_hosts, "domain"),
      sync_command("remove_hosts", remove_hosts, "domain"),
      sync_command("get_hosts_preference", get_hosts_preference),
      sync_command("set_hosts_preference", set_hosts_preference, "value"),
  };
  return commands;
}

}  // namespace harvoke::commands
