#include "profiling_overlay.h"

#include <system_error>

#include "error.h"
#include "files.h"
#include "text.h"

namespace harvoke::profiling_overlay {

namespace {

constexpr std::string_view kLegacyMarker = "// harvoke:profiling";
constexpr std::string_view kOverlayMarker = "// harvoke:profiling:overlay:v5";
constexpr std::string_view kConfigureCall = "return Application::configure";
constexpr std::string_view kHeldConfigureCall = "$harvokeApp = Application::configure";
constexpr std::string_view kCreateCall = "->create();";

// Inserted after the final "->create();". It does nothing unless the container's switch file
// exists at boot; then it tags each HTTP request and appends one JSON line per SQL query of a
// tagged request to the query log.
constexpr std::string_view kOverlayBlock = R"PHP(

// harvoke:profiling:overlay:v5 — container-only overlay, not in your repo
if (is_file('/usr/local/share/harvoke/enabled')) {
    $harvokeApp->booting(static function () {
        if (function_exists('app')) {
            try {
                app(\Illuminate\Contracts\Http\Kernel::class)->prependMiddleware(static function ($request, $next) {
                    $request->attributes->set('harvoke_profile', [
                        'rid' => bin2hex(random_bytes(8)),
                        'uri' => $request->getRequestUri(),
                        'method' => $request->method(),
                        'host' => $request->getHost(),
                        'started' => microtime(true),
                        'seq' => 0,
                    ]);

                    return $next($request);
                });
            } catch (\Throwable $e) {
                // Kernel not ready — SQL correlation may be unavailable.
            }
        }

        if (! class_exists(\Illuminate\Support\Facades\DB::class)) {
            return;
        }

        \Illuminate\Support\Facades\DB::listen(static function ($query) {
            if (! function_exists('app') || ! app()->bound('request')) {
                return;
            }

            $request = app('request');
            $profile = $request->attributes->get('harvoke_profile');
            if (! is_array($profile) || empty($profile['uri'])) {
                return;
            }

            $profile['seq'] = (int) ($profile['seq'] ?? 0) + 1;
            $request->attributes->set('harvoke_profile', $profile);

            $line = json_encode([
                'sql' => $query->sql,
                'bindings' => $query->bindings,
                'time_ms' => $query->time,
                'connection' => $query->connectionName,
                'ts' => microtime(true),
                'seq' => $profile['seq'],
                'rid' => $profile['rid'] ?? null,
                'uri' => $profile['uri'],
                'method' => $profile['method'] ?? null,
                'host' => $profile['host'] ?? null,
                'request_started' => $profile['started'] ?? null,
            ], JSON_UNESCAPED_UNICODE | JSON_UNESCAPED_SLASHES);

            if ($line !== false) {
                file_put_contents('/tmp/spx/queries.jsonl', $line . "\n", FILE_APPEND | LOCK_EX);
            }
        });
    });
}

return $harvokeApp;
)PHP";

std::filesystem::path bootstrap_file(const models::Project& project) {
  return std::filesystem::path(project.path) / "bootstrap" / "app.php";
}

std::filesystem::path harvoke_folder(const models::Project& project) {
  return std::filesystem::path(project.path) / ".harvoke";
}

std::filesystem::path overlay_folder(const models::Project& project) {
  return harvoke_folder(project) / "profiling-overlay";
}

std::filesystem::path legacy_backup_path(const models::Project& project) {
  return harvoke_folder(project) / "bootstrap-app.php.bak";
}

// The project's own file carries an older release's in-place hook (not our overlay marker).
bool has_legacy_hook(std::string_view bootstrap) {
  return text::contains(bootstrap, kLegacyMarker) && !text::contains(bootstrap, kOverlayMarker);
}

}  // namespace

std::filesystem::path host_marker_path(const models::Project& project) {
  return harvoke_folder(project) / "profiling-enabled";
}

std::filesystem::path overlay_file_path(const models::Project& project) {
  return overlay_folder(project) / "bootstrap" / "app.php";
}

void activate(const models::Project& project) {
  const std::string bootstrap = with_context("Failed to read bootstrap/app.php", [&] {
    return files::read_text(bootstrap_file(project));
  });
  // The overlay marker starts with the legacy one, so an overlay copied into the project counts too.
  if (text::contains(bootstrap, kLegacyMarker)) {
    throw Error("bootstrap/app.php still contains a Harvoke hook. Restore it from git first.");
  }

  const auto overlay_file = overlay_file_path(project);
  files::create_folders(overlay_file.parent_path());
  if (!text::contains(bootstrap, kConfigureCall)) {
    throw Error("Could not enable SQL query logging: unsupported bootstrap/app.php format.");
  }

  std::string overlay = text::replace_all(bootstrap, kConfigureCall, kHeldConfigureCall);
  const auto create_call = overlay.rfind(kCreateCall);
  if (create_call == std::string::npos) {
    throw Error("Could not enable SQL query logging: bootstrap/app.php has no ->create();");
  }
  overlay.insert(create_call + kCreateCall.size(), kOverlayBlock);
  // In place: a running container that mounts the file sees the new text.
  files::write(overlay_file, overlay);

  const auto marker = host_marker_path(project);
  files::create_folders(marker.parent_path());
  files::write(marker, "1");
}

void deactivate(const models::Project& project) {
  std::error_code ignored;
  std::filesystem::remove(host_marker_path(project), ignored);
  std::filesystem::remove_all(overlay_folder(project), ignored);
}

std::optional<std::string> legacy_hook_warning(const models::Project& project) {
  std::string bootstrap;
  try {
    bootstrap = files::read_text(bootstrap_file(project));
  } catch (const Error&) {
    return std::nullopt;
  }
  if (!has_legacy_hook(bootstrap)) return std::nullopt;
  return "bootstrap/app.php still contains a Harvoke profiling hook from an older version. Restore that "
         "file from git, then disable and re-enable profiling.";
}

void cleanup_legacy_host_hook(const models::Project& project) {
  std::string bootstrap;
  try {
    bootstrap = files::read_text(bootstrap_file(project));
  } catch (const Error&) {
    return;
  }
  const auto backup = legacy_backup_path(project);
  std::error_code error;
  if (!has_legacy_hook(bootstrap) || !std::filesystem::is_regular_file(backup, error)) return;

  files::write(bootstrap_file(project), files::read_text(backup));
  std::filesystem::remove(backup, error);
}

}  // namespace harvoke::profiling_overlay
