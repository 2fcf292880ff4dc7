#include "profiling_overlay.h"

#include <cerrno>
#include <system_error>
#include <utility>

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

// Files of the project folder, which code run in the app container may change: each is reached
// without following a link out of the folder.
constexpr const char* kBootstrapFile = "bootstrap/app.php";
constexpr const char* kHostMarker = ".harvoke/profiling-enabled";
constexpr const char* kOverlayFolder = ".harvoke/profiling-overlay";
constexpr const char* kOverlayFile = ".harvoke/profiling-overlay/bootstrap/app.php";
constexpr const char* kLegacyBackup = ".harvoke/bootstrap-app.php.bak";

// The project's own bootstrap file. Throws Error "Failed to read bootstrap/app.php", also when it
// is missing, or the Error naming a link on its way that leads out of the project folder.
std::string read_bootstrap(const models::Project& project) {
  std::optional<std::string> bootstrap;
  try {
    bootstrap = files::read_text_in(project.path, kBootstrapFile);
  } catch (const files::OutsideFolder&) {
    throw;
  } catch (const Error& error) {
    throw error.context("Failed to read bootstrap/app.php");
  }
  if (!bootstrap) throw Error(std::system_category().message(ENOENT)).context("Failed to read bootstrap/app.php");
  return std::move(*bootstrap);
}

// The project's own file carries an older release's in-place hook (not our overlay marker).
bool has_legacy_hook(std::string_view bootstrap) {
  return text::contains(bootstrap, kLegacyMarker) && !text::contains(bootstrap, kOverlayMarker);
}

}  // namespace

std::filesystem::path host_marker_path(const models::Project& project) {
  return std::filesystem::path(project.path) / kHostMarker;
}

std::filesystem::path overlay_file_path(const models::Project& project) {
  return std::filesystem::path(project.path) / kOverlayFile;
}

bool host_marker_is_file(const models::Project& project) {
  return files::is_regular_file_in(project.path, kHostMarker);
}

bool overlay_is_ready(const models::Project& project) {
  return host_marker_is_file(project) && files::is_regular_file_in(project.path, kOverlayFile);
}

void activate(const models::Project& project) {
  const std::string bootstrap = read_bootstrap(project);
  // The overlay marker starts with the legacy one, so an overlay copied into the project counts too.
  if (text::contains(bootstrap, kLegacyMarker)) {
    throw Error("bootstrap/app.php still contains a Harvoke hook. Restore it from git first.");
  }

  files::create_folders_in(project.path, std::filesystem::path(kOverlayFile).parent_path());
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
  files::write_in(project.path, kOverlayFile, overlay);
  files::write_in(project.path, kHostMarker, "1");
}

void deactivate(const models::Project& project) {
  // Each is removed whatever became of the other.
  for (const char* entry : {kHostMarker, kOverlayFolder}) {
    try {
      files::remove_all_in(project.path, entry);
    } catch (const Error&) {
    }
  }
}

std::optional<std::string> legacy_hook_warning(const models::Project& project) {
  std::string bootstrap;
  try {
    bootstrap = read_bootstrap(project);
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
    bootstrap = read_bootstrap(project);
  } catch (const Error&) {
    return;
  }
  if (!has_legacy_hook(bootstrap) || !files::is_regular_file_in(project.path, kLegacyBackup)) return;
  const auto backup = files::read_text_in(project.path, kLegacyBackup);
  if (!backup) return;

  files::write_in(project.path, kBootstrapFile, *backup);
  try {
    files::remove_all_in(project.path, kLegacyBackup);
  } catch (const Error&) {
    // Restored all the same; the backup is only looked at while the hook is there.
  }
}

}  // namespace harvoke::profiling_overlay
