// The address of a project's running app: its domain when the hosts entry exists, else
// localhost with the port docker published for the app container.
#pragma once

#include <string>

#include "models.h"

namespace harvoke::app_url {

// "http://{domain}" when the project uses hosts entries and its domain is listed (docker is
// not asked); otherwise the localhost address of the app container's published port. Throws
// the Error of DockerManager::app_host_port ("App container is not running. Start the
// environment first.", the port is not published, or docker cannot be run).
std::string local_app_url(const models::Project& project);

}  // namespace harvoke::app_url
