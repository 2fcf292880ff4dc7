#include "terminal.h"

#include <filesystem>
#include <system_error>

#include "docker.h"
#include "docker_install.h"
#include "error.h"
#include "files.h"
#include "platform.h"
#include "stacks/javascript.h"
#include "text.h"

namespace harvoke::terminal {

namespace {

namespace fs = std::filesystem;
using docker::DockerManager;
using docker_install::DockerInstall;

constexpr const char* kInnerShell = "if command -v bash >/dev/null 2>&1; then exec bash; else exec sh; fi";

std::string container_for(const models::Project& project, models::CommandTarget target) {
  const std::string prefix = DockerManager::prefix(project);
  switch (target) {
    case models::CommandTarget::Queue:
      return prefix + "-queue-1";
    case models::CommandTarget::Db:
      return prefix + "-db";
    case models::CommandTarget::App:
      break;
  }
  return prefix + "-app";
}

// The code folder, except in the database container, which has none.
std::string inner_shell(const models::Project& project, const std::string& container) {
  if (container.size() >= 3 && text::ends_with(container, "-db")) return kInnerShell;
  if (project.stack == models::ProjectStack::Javascript) {
    return "cd /app && " + stacks::javascript::shell_prelude(project) + kInnerShell;
  }
  return std::string("cd /var/www/html && ") + kInnerShell;
}

// "shell-{name}.sh" with every character outside [A-Za-z0-9_.-] written as "_".
std::string launcher_name(const std::string& container) {
  std::string name = "shell-";
  for (const unsigned char c : container) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                       c == '.' || c == '-';
    name += plain ? static_cast<char>(c) : '_';
  }
  return name + ".sh";
}

// The command line that opens `inner` in the container through `docker` (already a shell word).
std::string exec_line(const std::string& docker, const std::string& container, const std::string& inner) {
  return docker + " exec -it " + text::shell_quote(container) + " sh -lc " + text::shell_quote(inner);
}

// Every value is one single-quoted word, so no character of a path or name reaches the shell
// as syntax.
std::string launcher_script(const fs::path& home, const std::string& container, const std::string& inner) {
  std::string script = "#!/usr/bin/env bash\nset -e\n";
  const fs::path socket = home / ".colima" / "default" / "docker.sock";
  if (files::exists(socket)) script += "export DOCKER_HOST=" + text::shell_quote("unix://" + socket.string()) + "\n";
  if (const auto brew = DockerInstall::find_brew()) {
    script += "export PATH=" + text::shell_quote(fs::path(*brew).parent_path().string()) + ":\"$PATH\"\n";
  }
  script += "exec " + exec_line(text::shell_quote(DockerInstall::docker_binary()), container, inner) + "\n";
  return script;
}

}  // namespace

void TerminalManager::open_container_shell(const models::Project& project, models::CommandTarget target) {
  open_named_container_shell(project, container_for(project, target));
}

void TerminalManager::open_named_container_shell(const models::Project& project, const std::string& container) {
  // A name from the interface only ever opens this project's own containers.
  if (!DockerManager::is_project_container(DockerManager::prefix(project), container)) {
    throw Error("Container " + container + " is not one of this project's containers.");
  }
  if (!DockerManager::container_running(container)) throw Error("Container " + container + " is not running.");

  const auto home = platform::home_dir();
  if (!home) throw Error("Could not resolve home directory");
  const fs::path folder = *home / ".harvoke";
  files::create_folders(folder);
  const fs::path script = folder / launcher_name(container);
  const std::string inner = inner_shell(project, container);
  files::replace(script, launcher_script(*home, container, inner));
  std::error_code error;
  fs::permissions(script, fs::perms(0755), error);
  if (error) throw Error(error.message());

  // Without a terminal window the user can still run the same shell by hand.
  const std::string by_hand = "\nRun this in a terminal instead:\n" + exec_line("docker", container, inner);
  process::Output output;
  try {
    output = platform::open_terminal(script);
  } catch (const process::StartError& failure) {
    throw Error("Failed to open Terminal: " + failure.reason() + by_hand);
  }
  if (!output.success()) throw Error("Could not open Terminal: " + output.stderr_text() + by_hand);
}

}  // namespace harvoke::terminal
