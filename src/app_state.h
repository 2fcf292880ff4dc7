// The desktop program's one shared state, lent to every command.
#pragma once

#include <memory>

#include "db.h"
#include "docker_install_progress.h"
#include "poison_mutex.h"

namespace harvoke {

using SharedInstallProgress = docker_install::SharedInstallProgress;

struct AppState {
  // Takes over the program's database connection; the installer progress starts empty.
  explicit AppState(db::Database database);

  // The only guard of the program's connection.
  PoisonMutex<db::Database> db;
  // Cloned into installer threads, which write it while the status command reads it.
  SharedInstallProgress docker_install;
};

}  // namespace harvoke
