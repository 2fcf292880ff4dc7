#include "stacks/javascript.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "docker.h"
#include "environment_log.h"
#include "error.h"
#include "files.h"
#include "json_form.h"
#include "platform.h"
#include "text.h"

namespace harvoke::stacks::javascript {

namespace {

namespace fs = std::filesystem;

bool contains_any(std::string_view haystack, std::initializer_list<std::string_view> needles) {
  for (const auto needle : needles) {
    if (text::contains(haystack, needle)) return true;
  }
  return false;
}

bool is_one_of(std::string_view value, std::initializer_list<std::string_view> choices) {
  for (const auto choice : choices) {
    if (value == choice) return true;
  }
  return false;
}

// The trimmed command of a script whose value is a non-blank string.
std::optional<std::string> usable_command(const nlohmann::json& value) {
  if (!value.is_string()) return std::nullopt;
  std::string command = text::trim(value.get_ref<const std::string&>());
  if (command.empty()) return std::nullopt;
  return command;
}

struct DevScript {
  std::string name;
  std::string command;
};

// The preferred names first, then the first live script in byte order of the names.
DevScript choose_dev_script(const nlohmann::json& scripts) {
  for (const std::string name : {"dev", "start", "serve", "develop"}) {
    const auto found = scripts.find(name);
    if (found == scripts.end()) continue;
    if (auto command = usable_command(*found); command && is_live_dev_script(name, *command)) {
      return {name, *command};
    }
  }
  std::vector<std::string> all;
  std::vector<std::string> builds;
  for (const auto& [name, value] : scripts.items()) {
    all.push_back(name);
    const auto command = usable_command(value);
    if (!command) continue;
    if (is_live_dev_script(name, *command)) return {name, *command};
    if (is_production_build_script(name, *command)) builds.push_back(name);
  }
  std::string message = "No live dev script in package.json (found: " + text::join(all, ", ") + ")";
  if (!builds.empty()) {
    message += ". " + text::join(builds, ", ") + (builds.size() == 1 ? " only runs" : " only run") +
               " production builds \u2014 add a \"dev\" script for live reload";
  }
  throw Error(message);
}

// The version range package.json gives a dependency; "" when it has one that is not a text.
std::optional<std::string> dependency_range(const nlohmann::json& package, std::string_view name) {
  for (const char* section : {"dependencies", "devDependencies"}) {
    const auto found = package.find(section);
    if (found == package.end() || !found->is_object()) continue;
    const auto range = found->find(name);
    if (range != found->end()) return range->is_string() ? range->get<std::string>() : "";
  }
  return std::nullopt;
}

bool has_dependency(const nlohmann::json& package, std::string_view name) {
  return dependency_range(package, name).has_value();
}

std::optional<std::string> dev_tool_of(const fs::path& folder, const nlohmann::json& package,
                                       std::string_view command) {
  if (text::contains(command, "quasar") || glob_exists(folder, "quasar.config.*") ||
      has_dependency(package, "quasar") || has_dependency(package, "@quasar/app-vite") ||
      has_dependency(package, "@quasar/app-webpack") || has_dependency(package, "@quasar/cli")) {
    return "quasar";
  }
  if (text::contains(command, "vite") || glob_exists(folder, "vite.config.*")) return "vite";
  if (text::contains(command, "next")) return "next";
  if (text::contains(command, "nuxt")) return "nuxt";
  for (const char* dependency : {"vite", "next", "nuxt", "@vue/cli-service", "webpack-dev-server"}) {
    if (has_dependency(package, dependency)) return dependency;
  }
  return std::nullopt;
}

constexpr uint16_t kDefaultNode = 22;

// The first run of decimal digits of a version or range as a 16-bit number; none without
// digits or when it overflows.
std::optional<uint16_t> first_number(std::string_view text) {
  const std::size_t start = text.find_first_of("0123456789");
  if (start == std::string_view::npos) return std::nullopt;
  uint32_t value = 0;
  for (std::size_t i = start; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + static_cast<uint32_t>(text[i] - '0');
    if (value > UINT16_MAX) return std::nullopt;
  }
  return static_cast<uint16_t>(value);
}

uint16_t requested_node_major(std::string_view constraint) { return first_number(constraint).value_or(kDefaultNode); }

// Only the 20, 22 and 24 images are used.
uint16_t node_image_major(uint16_t requested) {
  if (requested <= 20) return 20;
  if (requested <= 22) return 22;
  return 24;
}

using docker::DockerManager;

// How the container is named in the environment log and in its errors.
constexpr const char* kAppLabel = "JavaScript app";
// The port the dev server is made to listen on inside the app container.
constexpr uint16_t kDevServerPort = DockerManager::kDevServerPort;

std::string app_container(const models::Project& project) { return DockerManager::prefix(project) + "-app"; }

// The whole text as a 16-bit number, "+" allowed in front; nothing else.
std::optional<uint16_t> parse_u16(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  uint16_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The container's home, where corepack keeps the package managers it fetched, the package
// managers keep their caches and pnpm its store. The project's own volume is mounted there, so
// a project that started once starts again without the registry. It is the image's /tmp, whose
// mode (any user may write) a new volume takes over, so the folder's owner may write it too.
constexpr const char* kContainerHome = "/tmp";

// corepack puts its shims next to itself by default, in the image's /usr/local/bin, which only
// root may write; the container may run as the folder's owner, so they go to a folder any user
// may write. The container's PATH names it for console commands; the login shell of the script
// resets PATH, so the script names it again.
constexpr const char* kCorepackShims = "/tmp/corepack/bin";
// The node images' own PATH.
constexpr const char* kNodeImagePath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

std::string shims_on_path() { return std::string("export PATH=\"") + kCorepackShims + ":$PATH\""; }

std::string enable_corepack() {
  const std::string shims = kCorepackShims;
  return "mkdir -p " + shims + "\ncorepack enable --install-directory " + shims + "\n" + shims_on_path() + "\n";
}

// Installs the dependencies, then runs the dev server in the foreground; the first failure
// ends the container. `script` is the package.json script the dev command runs (empty: none).
std::string container_script(const models::Project& project, std::string_view script) {
  const std::string dev_command =
      adapt_dev_command(project.dev_command, script, webpack_dev_server_major(project.path));
  const std::string corepack = uses_corepack(project.package_manager) ? enable_corepack() : "";
  return "set -e\n" + corepack + install_command(project.package_manager) + "\n" + dev_command;
}

std::vector<std::string> words_of(std::string_view command) {
  std::vector<std::string> words;
  for (auto& word : text::split(command, ' ')) {
    if (!word.empty()) words.push_back(std::move(word));
  }
  return words;
}

// How a dev command starts its server: through a package manager's script, or directly.
struct Runner {
  std::optional<std::string> script;  // the package.json script it runs
  std::string forward;                // what goes before arguments meant for that script
};

Runner runner_of(std::string_view dev_command) {
  const auto words = words_of(dev_command);
  if (words.size() < 2) return {};
  const std::string& manager = words[0];
  const bool runs = words[1] == "run" || words[1] == "run-script";
  if (manager == "npm") {
    // npm passes arguments on to the script only after "--" (one is enough).
    const bool forwarding = std::find(words.begin(), words.end(), "--") != words.end();
    const std::string forward = forwarding ? "" : "-- ";
    if (runs && words.size() > 2) return {words[2], forward};
    if (words[1] == "start" || words[1] == "test") return {words[1], forward};
    return {std::nullopt, forward};
  }
  if (manager == "pnpm" || manager == "yarn") {
    if (runs && words.size() > 2) return {words[2], ""};
    if (!words[1].starts_with('-')) return {words[1], ""};
  }
  return {};
}

// The "scripts" object of the folder's package.json; none when package.json cannot be read or
// has no such object.
std::optional<nlohmann::json> scripts_of(const std::string& folder) {
  try {
    nlohmann::json package = json_form::parse_document(files::read_text(fs::path(folder) / "package.json"));
    const auto scripts = package.find("scripts");
    if (scripts == package.end() || !scripts->is_object()) return std::nullopt;
    return std::move(*scripts);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The usable command of the folder's package.json script `name`; none when package.json
// cannot be read or has no such script.
std::optional<std::string> script_command(const std::string& folder, const std::string& name) {
  const auto scripts = scripts_of(folder);
  if (!scripts) return std::nullopt;
  const auto found = scripts->find(name);
  if (found == scripts->end()) return std::nullopt;
  return usable_command(*found);
}

// The script a command names outright: "{npm|pnpm|yarn} run NAME" or "npm start|test". (The
// short "yarn NAME" may run a program of node_modules/.bin as well.)
std::optional<std::string> script_named_by(std::string_view dev_command) {
  const auto words = words_of(dev_command);
  if (words.size() < 2 || !is_one_of(words[0], {"npm", "pnpm", "yarn"})) return std::nullopt;
  if (is_one_of(words[1], {"run", "run-script"})) {
    if (words.size() > 2) return words[2];
    return std::nullopt;
  }
  if (words[0] == "npm" && is_one_of(words[1], {"start", "test"})) return words[1];
  return std::nullopt;
}

bool has_word(std::string_view command, std::string_view word) {
  for (const auto& each : words_of(command)) {
    if (each == word) return true;
  }
  return false;
}

// Quasar's own flags, unless the text already has them.
std::string quasar_flags(std::string_view command) {
  const std::string port = std::to_string(kDevServerPort);
  if (!contains_any(command, {"-H", "--host"})) return "-H 0.0.0.0 -p " + port;
  if (!contains_any(command, {"-p", "--port"})) return "-p " + port;
  return "";
}

bool runs_webpack_dev_server(std::string_view lower_command) {
  return contains_any(lower_command, {"webpack serve", "webpack-dev-server", "webpack-cli serve"});
}

// The flags that make the tool `command` starts listen on all interfaces and the dev port;
// none for a tool that reads HOST and PORT instead.
std::string listen_flags(std::string_view command) {
  const std::string c = text::to_ascii_lower(command);
  const std::string port = std::to_string(kDevServerPort);
  if (has_word(c, "next")) return "-H 0.0.0.0 -p " + port;
  if (runs_webpack_dev_server(c) ||
      contains_any(c, {"vite", "astro", "nuxt", "nuxi", "svelte-kit", "vue-cli-service", "ng serve",
                       "react-router dev", "rsbuild dev", "rspack serve", "rspack dev"})) {
    return "--host 0.0.0.0 --port " + port;
  }
  return "";
}

// webpack-dev-server's page client would open its socket on the container's port, which the
// browser cannot reach (it comes through the router or the published port): from version 4 on
// it is told to take the page's own host and port, and keeps the server's own path, unless the
// command names an address itself. Version 3 knows no such flags and stops at them.
std::string hot_update_flags(std::string_view command, std::optional<uint16_t> webpack_dev_server_major) {
  const std::string c = text::to_ascii_lower(command);
  if (!runs_webpack_dev_server(c) || text::contains(c, "--client-web-socket-url")) return "";
  if (webpack_dev_server_major && *webpack_dev_server_major < 4) return "";
  return "--client-web-socket-url-hostname 0.0.0.0 --client-web-socket-url-port 0 "
         "--client-web-socket-url-protocol auto:";
}

// The dev server's environment: file watching by polling (mounted folders send no events), and
// HOST and PORT for the servers that read them, whatever flags the command has. `command` is
// the dev command with the package.json script it runs.
std::vector<std::string> dev_server_environment(std::string_view command) {
  std::vector<std::string> environment{"CHOKIDAR_USEPOLLING=true", "WATCHPACK_POLLING=true", "HOST=0.0.0.0",
                                       "PORT=" + std::to_string(kDevServerPort),
                                       // corepack fetches pnpm or Yarn without asking.
                                       "COREPACK_ENABLE_DOWNLOAD_PROMPT=0"};
  // Vue CLI has no flag for its page client's socket address; where it knows it runs in a
  // container it takes the page's own host and port. Its own check misses today's engines
  // (cgroup v2), so it is told through the variable it also reads.
  const std::string c = text::to_ascii_lower(command);
  if (text::contains(c, "vue-cli-service")) environment.push_back("CODESANDBOX_SSE=true");
  // Create React App's page client takes its socket's port from here; 0 is the page's own.
  if (text::contains(c, "react-scripts start")) environment.push_back("WDS_SOCKET_PORT=0");
  return environment;
}

// A JSON file of the folder; none when it is missing, unreadable, not JSON or leads out of the
// folder: such a file says nothing.
std::optional<nlohmann::json> json_in(const std::string& folder, const fs::path& relative) {
  try {
    const auto text = files::read_text_in(folder, relative);
    if (!text) return std::nullopt;
    return json_form::parse_document(*text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The dependencies whose build scripts pnpm left unrun in the folder's node_modules.
std::vector<std::string> pnpm_ignored_builds(const std::string& folder) {
  std::vector<std::string> ignored;
  // pnpm writes its record of node_modules as JSON, which YAML reads too.
  const auto record = json_in(folder, "node_modules/.modules.yaml");
  if (!record) return ignored;
  const auto builds = record->find("ignoredBuilds");
  if (builds == record->end() || !builds->is_array()) return ignored;
  for (const auto& build : *builds) {
    if (build.is_string()) ignored.push_back(build.get<std::string>());
  }
  return ignored;
}

// Says in the start log which build scripts pnpm left unrun and how the user approves them.
void note_ignored_builds(const std::string& folder) {
  const auto ignored = pnpm_ignored_builds(folder);
  if (ignored.empty()) return;
  environment_log::EnvironmentLog::append(
      "pnpm skipped the build scripts of " + text::join(ignored, ", ") +
      ". Run \"pnpm approve-builds\" in the project folder to allow the ones it needs, then start it again.");
}

}  // namespace

bool is_production_build_script(std::string_view name, std::string_view command) {
  const std::string n = text::to_ascii_lower(name);
  const std::string c = text::to_ascii_lower(command);
  if (text::contains(n, "build") || n == "production" || n == "prod") return true;
  if (contains_any(c, {"quasar build", "vite build", "next build", "nuxt build", "webpack --mode production"})) {
    return true;
  }
  if (n == "start" && text::contains(c, "next start")) return true;
  return n == "start" && text::contains(c, "node ") && !text::contains(c, "dev") && !text::contains(c, "vite");
}

bool is_live_dev_script(std::string_view name, std::string_view command) {
  if (is_production_build_script(name, command)) return false;
  const std::string n = text::to_ascii_lower(name);
  const std::string c = text::to_ascii_lower(command);
  if (is_one_of(n, {"lint", "test", "format", "prepare", "postinstall"})) return false;
  if (is_one_of(n, {"dev", "serve", "develop"})) return true;
  return contains_any(c, {"quasar dev", " vite", "vite ", "next dev", "nuxt dev", "webpack serve",
                          "webpack-dev-server", "react-scripts start", "ng serve", "astro dev", "remix dev",
                          "react-router dev", "nest start --watch"});
}

std::string package_manager_of(const std::string& folder) {
  if (files::exists(fs::path(folder) / "pnpm-lock.yaml")) return "pnpm";
  if (files::exists(fs::path(folder) / "yarn.lock")) return "yarn";
  return "npm";
}

std::optional<std::vector<std::string>> script_names(const std::string& folder) {
  const auto scripts = scripts_of(folder);
  if (!scripts) return std::nullopt;
  // Scripts that only build come last: they start no server to develop with.
  std::vector<std::string> names;
  std::vector<std::string> builds;
  for (const auto& [name, value] : scripts->items()) {
    const auto command = usable_command(value);
    if (!command) continue;
    (is_production_build_script(name, *command) ? builds : names).push_back(name);
  }
  names.insert(names.end(), builds.begin(), builds.end());
  return names;
}

bool glob_exists(const std::string& folder, std::string_view pattern) {
  while (!pattern.empty() && pattern.back() == '*') pattern.remove_suffix(1);
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
    const std::string name = entries->path().filename().string();
    if (text::is_valid_utf8(name) && name.starts_with(pattern)) return true;
  }
  return false;
}

JsScanInfo scan_package_json(const std::string& folder) {
  const fs::path path = fs::path(folder) / "package.json";
  const nlohmann::json package = json_form::parse_document_file(path);

  JsScanInfo info;
  info.package_manager = package_manager_of(folder);

  const auto scripts = package.find("scripts");
  if (scripts == package.end() || !scripts->is_object()) throw Error("No scripts in package.json");
  const DevScript dev = choose_dev_script(*scripts);
  if (dev.name != "dev") info.warnings.push_back("No \"dev\" script \u2014 using \"" + dev.name + "\"");
  info.dev_command = info.package_manager + " run " + dev.name;
  info.dev_tool = dev_tool_of(folder, package, dev.command);

  uint16_t requested = kDefaultNode;
  std::string constraint;
  if (const auto engines = package.find("engines"); engines != package.end() && engines->is_object()) {
    if (const auto node = engines->find("node"); node != engines->end() && node->is_string()) {
      constraint = node->get<std::string>();
      requested = requested_node_major(constraint);
    }
  }
  const uint16_t image = node_image_major(requested);
  info.node_version = std::to_string(image);
  if (requested != image) {
    info.warnings.push_back("engines.node is \"" + constraint + "\" \u2014 using Node " + std::to_string(image) +
                            " in Docker (Node " + std::to_string(requested) + " image not available)");
  }
  return info;
}

std::string node_image(std::string_view node_version) {
  const std::optional<uint16_t> major = parse_u16(node_version);
  return "node:" + std::to_string(node_image_major(major.value_or(kDefaultNode))) + "-bookworm";
}

std::string install_command(std::string_view package_manager) {
  if (package_manager == "pnpm") return "pnpm install";
  if (package_manager == "yarn") return "yarn install";
  return "npm install";
}

bool uses_corepack(std::string_view package_manager) { return is_one_of(package_manager, {"pnpm", "yarn"}); }

std::string shell_prelude(const models::Project& project) {
  return uses_corepack(project.package_manager) ? shims_on_path() + " && " : "";
}

std::optional<std::string> script_run_by(const std::string& folder, std::string_view dev_command) {
  const auto script = runner_of(text::trim(dev_command)).script;
  if (!script) return std::nullopt;
  return script_command(folder, *script);
}

std::optional<std::string> missing_script(const std::string& folder, std::string_view dev_command) {
  const auto script = script_named_by(dev_command);
  if (!script || script_command(folder, *script)) return std::nullopt;
  return script;
}

std::string adapt_dev_command(std::string_view dev_command, std::string_view script,
                              std::optional<uint16_t> webpack_dev_server_major) {
  const std::string command = text::trim(dev_command);
  const std::string both = command + " " + std::string(script);
  std::string flags;
  if (text::contains(both, "quasar")) {
    flags = quasar_flags(both);
  } else if (text::contains(both, "--host")) {
    // An explicit host is kept; only a missing port is added.
    if (!text::contains(both, "--port")) flags = "--port " + std::to_string(kDevServerPort);
  } else {
    flags = listen_flags(script.empty() ? std::string_view(command) : script);
  }
  if (const std::string hot = hot_update_flags(both, webpack_dev_server_major); !hot.empty()) {
    flags += (flags.empty() ? "" : " ") + hot;
  }
  return flags.empty() ? command : command + " " + runner_of(command).forward + flags;
}

std::optional<uint16_t> webpack_dev_server_major(const std::string& folder) {
  if (const auto installed = json_in(folder, "node_modules/webpack-dev-server/package.json")) {
    const auto version = installed->find("version");
    if (version != installed->end() && version->is_string()) return first_number(version->get<std::string>());
  }
  if (const auto package = json_in(folder, "package.json")) {
    if (const auto range = dependency_range(*package, "webpack-dev-server")) return first_number(*range);
  }
  return std::nullopt;
}

std::string home_volume(const models::Project& project) { return DockerManager::prefix(project) + "-home"; }

void remove_home(const models::Project& project) {
  DockerManager::run_success({"volume", "rm", "-f", home_volume(project)});
}

std::string start_app(const models::Project& project) {
  const std::string container = app_container(project);
  std::optional<uint16_t> kept_port;
  if (DockerManager::container_running(container)) {
    try {
      kept_port = DockerManager::container_host_port(container, kDevServerPort);
    } catch (const Error&) {
      // A port that cannot be read is simply not carried over.
    }
  }
  DockerManager::stop_container(container);

  const std::string image = node_image(project.node_version);
  const std::string dev_script = script_run_by(project.path, project.dev_command).value_or("");
  const std::string script = container_script(project, dev_script);
  environment_log::EnvironmentLog::append(
      text::format("Starting {} container {} ({})", {kAppLabel, container, image}));
  environment_log::EnvironmentLog::append(text::replace_all(script, "\n", " && "));

  const std::string published = DockerManager::loopback_publish(kept_port, kDevServerPort);
  // docker's init is the container's first process: the shell running the script would ignore
  // the stop signal there, and every stop would wait out docker's grace period.
  std::vector<std::string> args{
      "run", "-d", "--init", "--restart", "unless-stopped", "--name", container,
      "--network", DockerManager::network_name(project), "--label", "harvoke=true",
      "-v", project.path + ":/app", "-w", "/app"};
  for (const auto& entry : dev_server_environment(project.dev_command + " " + dev_script)) args.insert(args.end(), {"-e", entry});
  if (uses_corepack(project.package_manager)) {
    args.insert(args.end(), {"-e", std::string("PATH=") + kCorepackShims + ":" + kNodeImagePath});
  }
  // pnpm would keep its store in the project folder, which it cannot hard-link into the home
  // from (another file system); it stays in the home with everything else. pnpm 10 and earlier
  // read the setting under npm's name, later ones only under their own.
  if (project.package_manager == "pnpm") {
    const std::string store = std::string(kContainerHome) + "/.local/share/pnpm/store";
    args.insert(args.end(), {"-e", "npm_config_store_dir=" + store, "-e", "pnpm_config_store_dir=" + store});
    // pnpm 11 and later end the install with an error for dependencies' build scripts the user
    // has not approved, after laying out node_modules as on the host, where the dev server runs
    // all the same; here the error would stop the container. The start log names them instead.
    args.insert(args.end(), {"-e", "pnpm_config_strict_dep_builds=false"});
  }
  // Where the container would write the folder as root, it runs as the folder's owner, so
  // node_modules, lock files and builds stay theirs.
  if (const auto owner = platform::owner_of_container_writes(project.path)) {
    args.insert(args.end(), {"--user", std::to_string(owner->uid) + ":" + std::to_string(owner->gid)});
  }
  args.insert(args.end(),
              {"-v", home_volume(project) + ":" + kContainerHome, "-e", std::string("HOME=") + kContainerHome});
  args.insert(args.end(), {"-p", published, image, "sh", "-lc", script});
  process::Output output;
  try {
    output = DockerManager::run(args);
  } catch (const Error& error) {
    throw error.context(text::format("Failed to start {} container", {kAppLabel}));
  }
  if (!output.success()) {
    throw Error(text::format("Failed to start {}: {}", {kAppLabel, output.stderr_text()}));
  }

  return container + ":" + std::to_string(DockerManager::container_host_port(container, kDevServerPort));
}

SetupOutcome setup(const models::Project& project, bool configure_hosts) {
  std::vector<models::WorkflowStep> steps;
  std::optional<std::string> failure = push_step(
      steps, "Wait for dev server", [&] { DockerManager::wait_for_port(app_container(project), kDevServerPort, 180); });
  if (failure) return {{}, failure};
  if (project.package_manager == "pnpm") note_ignored_builds(project.path);
  std::optional<std::string> hosts_problem;
  if (configure_hosts && project.use_hosts) hosts_problem = push_hosts_step(steps, project);
  return {std::move(steps), std::nullopt, std::move(hosts_problem)};
}

}  // namespace harvoke::stacks::javascript
