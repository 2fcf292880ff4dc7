// A shell command run in a container for exactly as long as its docker exec lasts.
#pragma once

#include <string>

#include "process.h"

namespace harvoke::container_shell {

// Runs `command` with the container's `sh` in its folder `folder`, with empty standard input,
// and answers how it ended. The text reaches the container on docker's standard input, so it may
// be of any length. That input stays open until docker ends; when it closes first (docker was
// ended), the command and everything it started in the container are ended too, where a plain
// `docker exec` would leave them running. Throws Error naming the field when the command holds a
// NUL byte, DockerManager::run's Error, or process::Cancelled.
process::Output run(const std::string& container, const std::string& folder, const std::string& command);

}  // namespace harvoke::container_shell
