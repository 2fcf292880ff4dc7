/*
 * Finds the user's folders and the running program, and starts outside programs for windows,
 * administrator scripts and code signing, with a macOS and a Linux body picked at compile time.
 * The folder lookups form a chain: an absolute environment variable wins, then the home folder,
 * and an empty result tells the caller that nothing was found. The functions that open or run
 * something hand back the program's output, so callers must check its exit code as well as catch a
 * failed start. No state is kept between calls, so a changed environment variable counts from the
 * next call.
 */
#include "platform.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>

#ifdef __APPLE__
#include <mach-o/dyld.h>

#include <cstring>
#endif

#include "text.h"

namespace harvoke::platform {

namespace {

// An empty or relative value counts as unset, so the caller moves on to its fallback:
// XDG_DATA_HOME=data gives none here, and data_dir then builds on the home folder. A relative path
// would change meaning with the working directory.
std::optional<std::filesystem::path> absolute_env_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

#ifdef __APPLE__
// A text as the body of an AppleScript string literal.
std::string applescript_escape(std::string_view value) {
  // Backslashes must be doubled before quotes are escaped. In the other order the backslash added
  // for a quote would itself be doubled, and the bare quote would end the literal early.
  return text::replace_all(text::replace_all(std::string(value), "\\", "\\\\"), "\"", "\\\"");
}
#else
// Terminal emulators and some editor commands stay in the foreground while their window is
// open: this long is given for one to fail before it counts as opened.
constexpr std::chrono::seconds kWindowGrace{2};

// A program that ends within the grace period gives its real output, a failing exit code included.
// No answer means it is still running, reported as exit code 0, so a later failure never reaches
// the caller.
process::Output run_window_program(const process::Command& command) {
  if (auto ended = process::run_limited(command, kWindowGrace)) return *ended;
  process::Output still_open;
  still_open.exit_code = 0;
  return still_open;
}
#endif

}  // namespace

std::optional<std::filesystem::path> home_dir() {
  if (auto home = absolute_env_path("HOME")) return home;
  // getpwuid answers with storage that a later call may overwrite, so the folder is copied into a
  // path at once.
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return std::filesystem::path(entry->pw_dir);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> data_dir() {
#ifdef __APPLE__
  if (auto home = home_dir()) return *home / "Library" / "Application Support";
  return std::nullopt;
#else
  if (auto xdg = absolute_env_path("XDG_DATA_HOME")) return xdg;
  if (auto home = home_dir()) return *home / ".local" / "share";
  return std::nullopt;
#endif
}

std::optional<std::filesystem::path> config_dir() {
#ifdef __APPLE__
  return data_dir();
#else
  if (auto xdg = absolute_env_path("XDG_CONFIG_HOME")) return xdg;
  if (auto home = home_dir()) return *home / ".config";
  return std::nullopt;
#endif
}

std::optional<std::filesystem::path> running_program() {
#ifdef __APPLE__
  uint32_t size = 0;
  // With no buffer this call only stores the needed size, terminator included, for the allocation
  // below.
  _NSGetExecutablePath(nullptr, &size);
  std::string buffer(size, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) return std::nullopt;
  // Cuts the string at its terminator, since leftover null bytes would count as part of the path.
  buffer.resize(std::strlen(buffer.c_str()));
  std::error_code error;
  auto resolved = std::filesystem::canonical(buffer, error);
#else
  std::error_code error;
  auto resolved = std::filesystem::read_symlink("/proc/self/exe", error);
#endif
  if (error) return std::nullopt;
  return resolved;
}

bool process_runs_program(uint32_t pid, std::string_view name) {
#ifdef __APPLE__
  try {
    const auto output = process::run({"ps", {"-p", std::to_string(pid), "-o", "comm="}, {}});
    return output.success() && std::filesystem::path(output.stdout_text()).filename() == name;
  } catch (const std::exception&) {
    return false;
  }
#else
  std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  // Null bytes separate the arguments: "/usr/bin/php", null, "-S" leaves "/usr/bin/php", whose
  // file name is "php". A process that is gone gives empty content, hence false.
  const std::string program = content.substr(0, content.find('\0'));
  return !program.empty() && std::filesystem::path(program).filename() == name;
#endif
}

process::Output run_as_admin(const std::string& script) {
#ifdef __APPLE__
  const std::string source = "do shell script \"" + applescript_escape(script) + "\" with administrator privileges";
  return process::run({"osascript", {"-e", source}, {}});
#else
  // The shell's own "No such file or directory" would not say what is missing.
  if (!process::find_program("pkexec")) {
    throw process::StartError("pkexec",
                              "pkexec is not installed; install the pkexec package (policykit-1 on older Debian)");
  }
  return process::run({"pkexec", {"/bin/sh", "-c", script}, {}});
#endif
}

process::Output open_terminal(const std::filesystem::path& script) {
#ifdef __APPLE__
  // Quoted twice, innermost first: for the shell in the Terminal window, then for the AppleScript
  // literal around it.
  const std::string command = applescript_escape(text::shell_quote(text::lossy_utf8(script.string())));
  const std::string source = "tell application \"Terminal\"\n  activate\n  do script \"" + command + "\"\nend tell";
  return process::run({"osascript", {"-e", source}, {}});
#else
  // Debian's alternatives name the chosen terminal program this way; without one set up, the
  // user is told which name is missing.
  if (!process::find_program("x-terminal-emulator")) {
    throw process::StartError("x-terminal-emulator",
                              "x-terminal-emulator is not installed (no terminal program is set up under that name)");
  }
  return run_window_program({"x-terminal-emulator", {"-e", script.string()}, {}});
#endif
}

process::Output open_with_system(const std::string& target) {
#ifdef __APPLE__
  return process::run({"open", {target}, {}});
#else
  return process::run({"xdg-open", {target}, {}});
#endif
}

std::optional<std::string> find_editor(const EditorApplication& editor) {
#ifdef __APPLE__
  std::error_code error;
  if (!std::filesystem::exists(editor.bundle, error)) return std::nullopt;
  return std::string(editor.bundle);
#else
  return process::find_program(std::string(editor.command));
#endif
}

process::Output open_in_editor(const std::string& application, const std::string& folder) {
#ifdef __APPLE__
  return process::run({"open", {"-a", application, folder}, {}});
#else
  return run_window_program({application, {folder}, {}});
#endif
}

bool signature_valid(const std::filesystem::path& path) {
#ifdef __APPLE__
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return false;
  try {
    return process::run({"codesign", {"--verify", "--verbose", path.string()}, {}}).success();
  } catch (const process::StartError&) {
    return false;
  }
#else
  struct stat info {};
  // One execute bit is enough, whoever it belongs to: 0755 passes and 0644 does not. stat follows
  // links, so a link is judged by its target.
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0111) != 0;
#endif
}

void sign_ad_hoc([[maybe_unused]] const std::filesystem::path& path) {
#ifdef __APPLE__
  const std::string shown = path.string();
  const auto output = with_context("Failed to run codesign on " + shown, [&] {
    return process::run({"codesign", {"--force", "--sign", "-", shown}, {}});
  });
  // Reached only when codesign did start; a failure to start is reported by the wrapper above.
  if (!output.success()) throw Error("codesign failed for " + shown + ": " + output.stderr_text());
#endif
}

}  // namespace harvoke::platform
