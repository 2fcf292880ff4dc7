// Homebrew itself, installed with the official install script behind the administrator prompt.
#include "docker_install.h"
#include "install_log.h"
#include "platform.h"
#include "stored_setting.h"
#include "text.h"

namespace harvoke::docker_install {

namespace {

const char* const kStepName = "Install Homebrew";
const char* const kInstallingMessage = "Installing Homebrew…";

// Downloads the install script over HTTPS only (redirects included) and runs it unattended.
// The download is kept apart so that a failed one fails the run instead of running nothing.
std::string install_script_command() {
  const std::string url = stored_setting::read_or(kHomebrewInstallUrlKey, kDefaultHomebrewInstallUrl);
  return text::format(
      "script=\"$(curl -fsSL --proto '=https' --proto-redir '=https' {})\" && NONINTERACTIVE=1 /bin/bash -c \"$script\"",
      {text::shell_quote(url)});
}

// Why the administrator run failed, or none when it succeeded.
std::optional<std::string> run_install_script() {
  process::Output output;
  try {
    output = platform::run_as_admin(install_script_command());
  } catch (const process::StartError& error) {
    return "Could not request admin access: " + error.reason();
  }
  if (output.success()) return std::nullopt;
  std::string reason = output.stderr_text();
  return reason.empty() ? "Permission denied or operation cancelled." : reason;
}

}  // namespace

models::DockerInstallResult DockerInstall::start_brew_install(const SharedInstallProgress& progress) {
  return start_operation(progress, {step(kStepName, "running", "brew.sh")}, "brew", kInstallingMessage,
                         install_brew_sync);
}

models::DockerInstallResult DockerInstall::install_brew_sync(const SharedInstallProgress& progress) {
  if (find_brew()) return succeed("brew", "Homebrew is already installed.", {step(kStepName, "done")}, false, false);

  update_progress(progress, {step(kStepName, "running", "macOS may ask for your password…")}, kInstallingMessage,
                  "brew", 30);
  install_log::InstallLog::append("$ NONINTERACTIVE=1 brew install script (admin)");
  if (const auto error = run_install_script()) {
    install_log::InstallLog::append("Homebrew install error: " + *error);
    return fail(*error, {step(kStepName, "error")});
  }

  const auto brew = find_brew();
  if (!brew) {
    install_log::InstallLog::append("Homebrew install finished but brew binary was not found.");
    return fail("Homebrew install finished but brew was not found. Try again.", {step(kStepName, "error")});
  }
  install_log::InstallLog::append("Homebrew install finished successfully.");
  return succeed("brew", "Homebrew installed successfully.", {step(kStepName, "done", *brew)}, true, false);
}

}  // namespace harvoke::docker_install
