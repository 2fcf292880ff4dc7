/*
 * Assembles a docker exec argument list around variable names and hands their values separately to
 * DockerManager::run.
 */
#include "docker_secrets.h"

namespace harvoke::docker {

process::Output exec_with_secrets(const std::string& container, const EnvVars& secrets,
                                  const std::vector<std::string>& args, const std::optional<process::Input>& input) {
  std::vector<std::string> full{"exec"};
  if (input) full.emplace_back("-i");
  for (const auto& [name, value] : secrets) full.insert(full.end(), {"-e", name});
  // Options must come before the container name; docker takes what follows it as the command to
  // run inside.
  full.push_back(container);
  full.insert(full.end(), args.begin(), args.end());
  if (!input) return DockerManager::run(full, secrets);
  return DockerManager::run(full, *input, secrets);
}

}  // namespace harvoke::docker
