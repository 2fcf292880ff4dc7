/*
 * Builds a project's address from its domain if the flag and the hosts entry both hold, asking
 * docker only otherwise.
 */
#include "app_url.h"

#include "docker.h"
#include "hosts.h"

namespace harvoke::app_url {

std::string local_app_url(const models::Project& project) {
  using hosts::HostsManager;
  if (project.use_hosts && HostsManager::has_entry(project.domain)) return "http://" + project.domain;
  return HostsManager::project_url(project, docker::DockerManager::app_host_port(project));
}

}  // namespace harvoke::app_url
