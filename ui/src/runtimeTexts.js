// What the container-runtime setup card says, by the runtime the back end reports in
// `install_method`: on macOS Homebrew installs Colima and Harvoke sets it up with one button;
// on Linux the engine is the machine's own docker.io, which the user installs and starts.

const colima = {
  offersInstall: true,
  title(status) {
    if (!status) return 'Checking…'
    if (status.ready) return 'Harvoke is ready'
    if (!status.brew_installed) return 'Homebrew is not installed'
    if (!status.docker_installed) return 'Colima is not installed'
    return 'Colima is not running'
  },
  subtitle(status) {
    if (!status) return 'Checking your system…'
    if (status.ready) return 'Ready to zarn up Laravel environments.'
    if (!status.brew_installed) {
      return 'Click the button — Harvoke installs Homebrew, then Colima and the Docker CLI. macOS may ask for your password.'
    }
    if (status.docker_orphan_app) {
      return 'Legacy Docker Desktop.app found — Harvoke uses Colima instead. Click Install to set up Colima.'
    }
    if (!status.docker_installed) return 'Click the button to run brew install colima docker (no GUI app).'
    return 'Click the button to start Colima.'
  },
  methodNote: 'Uses Colima + Homebrew — terminal-only, no Docker Desktop app',
  installLabel(status) {
    if (!status || !status.brew_installed) return 'Install Homebrew & Colima'
    if (!status.docker_installed) return 'Install Colima & Docker CLI'
    return 'Start Colima'
  },
  checkMessage(status) {
    if (status.docker_orphan_app) {
      return 'Legacy Docker Desktop.app found — Harvoke uses Colima. Click Install to set up.'
    }
    if (status.docker_installed) return 'Colima is installed but not running. Click Start Colima.'
    if (status.brew_installed) return 'Homebrew OK. Colima is not installed yet.'
    return 'Homebrew and Colima are not set up yet.'
  },
}

const dockerIo = {
  offersInstall: false,
  title(status) {
    if (!status) return 'Checking…'
    if (status.ready) return 'Harvoke is ready'
    if (!status.docker_installed) return 'Docker is not installed'
    return 'Docker is not running'
  },
  subtitle(status) {
    if (!status) return 'Checking your system…'
    if (status.ready) return 'Ready to zarn up Laravel environments.'
    if (!status.docker_installed) {
      return 'Install the docker.io package (sudo apt install docker.io), then click Check again.'
    }
    return 'Start the docker service (sudo systemctl start docker), then click Check again.'
  },
  methodNote: null,
  installLabel: () => null,
  checkMessage(status) {
    if (status.docker_installed) return 'Docker is installed but not running. Start the docker service.'
    return 'Docker is not installed. Install the docker.io package.'
  },
}

export function runtimeTexts(status) {
  return status?.install_method === 'docker.io' ? dockerIo : colima
}
