// Programs run in a container for exactly as long as their docker exec lasts, on a text that
// reaches the container on docker's standard input: whole, or not at all.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "docker.h"
#include "process.h"

namespace harvoke::container_shell {

// The exit status of a run whose text was cut short on its way into the container: nothing ran,
// and its error stream says so.
inline constexpr int kTextCutShort = 125;

// Runs `command` with the container's `sh` in its folder `folder`, with empty standard input,
// and answers how it ended. The text reaches the container on docker's standard input, so it may
// be of any length. That input stays open until docker ends; when it closes first (docker was
// ended), the command and everything it started in the container are ended too, where a plain
// `docker exec` would leave them running. Throws Error naming the field when the command holds a
// NUL byte, DockerManager::run's Error, or process::Cancelled.
process::Output run(const std::string& container, const std::string& folder, const std::string& command);

// Runs `client` (a program and its arguments) in the container with `text` on its standard input
// and `secrets` in its environment, as docker::exec_with_secrets passes them. The client starts
// only once the whole text has arrived, so it never reads a text cut short as if it ended there.
// When docker's input closes while the client runs (docker was ended), the client is interrupted
// as Ctrl-C in a terminal would: a SIGINT to the exec's process group. Throws Error naming
// `field` when the text holds a NUL byte, exec_with_secrets' Error, or process::Cancelled.
process::Output run_client(const std::string& container, const docker::EnvVars& secrets,
                           const std::vector<std::string>& client, const std::string& text, std::string_view field);

}  // namespace harvoke::container_shell
