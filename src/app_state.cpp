/*
 * Puts the connection behind its mutex and the install progress behind a shared pointer.
 */
#include "app_state.h"

namespace harvoke {

AppState::AppState(db::Database database)
    : db(std::move(database)),
      docker_install(std::make_shared<PoisonMutex<docker_install::DockerInstallProgress>>(
          docker_install::DockerInstallProgress{})) {}

}  // namespace harvoke
