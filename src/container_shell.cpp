#include "container_shell.h"

#include "docker.h"

namespace harvoke::container_shell {

namespace {

// Run as `sh -c SCRIPT sh BYTES FOLDER` with the command's BYTES on standard input. The exec's
// process leads its own process group (the engine starts every exec in a session of its own), so
// the watcher ends the whole command with `kill -KILL -$$` once the input reaches its end; when
// the command ends first, the watcher goes and the command's exit status is the script's. A
// command whose input ended before all its bytes came (its caller was ended) never runs cut
// short; the "." keeps its trailing line breaks through the count.
constexpr const char* kScript =
    "exec 3<&0\n"
    "harvoke_command=$(head -c \"$1\"; echo .)\n"
    "[ \"$(printf %s \"$harvoke_command\" | wc -c)\" -eq \"$(($1 + 1))\" ] || exit 125\n"
    "harvoke_command=${harvoke_command%.}\n"
    "{ while read -r harvoke_line; do :; done; kill -KILL -$$; } <&3 >/dev/null 2>&1 &\n"
    "harvoke_watcher=$!\n"
    "(cd \"$2\" && set -- && eval \"$harvoke_command\") </dev/null 3<&-\n"
    "harvoke_status=$?\n"
    "kill \"$harvoke_watcher\"\n"
    "exit \"$harvoke_status\"\n";

}  // namespace

process::Output run(const std::string& container, const std::string& folder, const std::string& command) {
  // The shell would drop it silently and run another command than the one sent.
  if (command.find('\0') != std::string::npos) throw Error("command holds a NUL byte");
  return docker::DockerManager::run(
      {"exec", "-i", container, "sh", "-c", kScript, "sh", std::to_string(command.size()), folder},
      process::Input{command, true});
}

}  // namespace harvoke::container_shell
