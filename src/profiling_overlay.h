// The SQL query logging overlay of a Laravel project: a copy of "bootstrap/app.php" with a
// query listener, kept in the project's ".harvoke" folder and mounted read-only over the
// app's own file inside the app container.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "models.h"

namespace harvoke::profiling_overlay {

// ".harvoke/profiling-enabled": present while profiling is enabled for the project.
std::filesystem::path host_marker_path(const models::Project& project);
// ".harvoke/profiling-overlay/bootstrap/app.php": what the app container mounts.
std::filesystem::path overlay_file_path(const models::Project& project);

// Whether the host marker is a regular file of the project folder (never one reached through a
// link out of it).
bool host_marker_is_file(const models::Project& project);
// Whether the app container is to mount the overlay: the host marker and the overlay file are
// both regular files of the project folder.
bool overlay_is_ready(const models::Project& project);

// Rebuilds the overlay from the project's current bootstrap file and writes the host marker.
// Throws Error, also when a link on the way leads out of the project folder.
void activate(const models::Project& project);
// Removes the host marker and the overlay folder, never following a link out of the project
// folder (a link is removed itself); failures are ignored.
void deactivate(const models::Project& project);

// The warning shown while the project's own bootstrap file still carries an older release's hook.
std::optional<std::string> legacy_hook_warning(const models::Project& project);
// Restores a bootstrap file hooked by an older release from the backup it left. Throws Error.
void cleanup_legacy_host_hook(const models::Project& project);

}  // namespace harvoke::profiling_overlay
