// Interactive shells in a project's containers, each opened in a terminal window.
#pragma once

#include <string>

#include "models.h"

namespace harvoke::terminal {

class TerminalManager {
 public:
  // The target's container: "{prefix}-app", "{prefix}-queue-1" or "{prefix}-db".
  static void open_container_shell(const models::Project& project, models::CommandTarget target);
  // Opens a shell in one of the project's running containers through a launcher script
  // ~/.harvoke/shell-{name}.sh (mode 0755, rewritten on every call), then returns: the shell
  // lives on in its own window. Throws Error: "Container {name} is not one of this project's
  // containers.", "Container {name} is not running.", "Could not resolve home directory", a
  // file-system error, "Failed to open Terminal" or "Could not open Terminal: {reason}".
  static void open_named_container_shell(const models::Project& project, const std::string& container);
};

}  // namespace harvoke::terminal
