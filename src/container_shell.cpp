#include "container_shell.h"

#include <iterator>

#include "docker_secrets.h"

namespace harvoke::container_shell {

namespace {

// Every script runs as `sh -c SCRIPT sh BYTES ...` with the text's BYTES on standard input, and
// starts its work only once they have all come: a text whose input ended early (its caller was
// ended while sending it) never runs cut short. The "." keeps the text's trailing line breaks
// through the count. After `prepare`, the input stays open as the lifeline: a watcher reads it to
// its end, then sends `signal` to the exec's process group (the engine starts every exec in a
// session of its own, led by the script). When the work ends first, the watcher goes and the
// work's exit status is the script's. The script reaps the watcher before it ends: an orphan
// would be reaped by the container's first process, and a PostgreSQL server that finds a child
// it does not know ended by a signal takes it for a crashed backend and restarts. dash reports a
// job it waits for that a signal ended ("Terminated") on the wait's error stream: that report is
// the script's own, not the work's, so it goes nowhere.
std::string script(const std::string& signal, const std::string& prepare, const std::string& work) {
  return "exec 3<&0\n"
         "harvoke_text=$(head -c \"$1\"; echo .)\n"
         "harvoke_got=$(($(printf %s \"$harvoke_text\" | wc -c) - 1))\n"
         "if [ \"$harvoke_got\" -ne \"$1\" ]; then\n"
         "  echo \"Only $harvoke_got of $1 bytes arrived, so nothing ran.\" >&2\n"
         "  exit " + std::to_string(kTextCutShort) + "\n"
         "fi\n"
         "harvoke_text=${harvoke_text%.}\n" +
         prepare +
         "{ while read -r harvoke_line; do :; done; kill -" + signal + " -$$; } <&3 >/dev/null 2>&1 &\n"
         "harvoke_watcher=$!\n" +
         work +
         "harvoke_status=$?\n"
         "kill \"$harvoke_watcher\" 2>/dev/null\n"
         "wait \"$harvoke_watcher\" 2>/dev/null\n"
         "exit \"$harvoke_status\"\n";
}

// The command in the folder ($2), with nothing to read; the kill ends all it started.
const std::string kCommandScript =
    script("KILL", "", "(cd \"$2\" && set -- && eval \"$harvoke_text\") </dev/null 3<&-\n");

// The client ("$@" after the count) reads the text from a feeder. Both the script and the feeder
// ignore the interrupt from the start, so the client never sees its text end early and the
// script outlives the interrupt to answer the client's status; the client takes it as its own.
const std::string kClientScript =
    script("INT", "shift\ntrap '' INT\n", "printf %s \"$harvoke_text\" | { trap - INT; exec \"$@\" 3<&-; }\n");

process::Output run_script(const std::string& container, const docker::EnvVars& secrets, const std::string& body,
                           std::vector<std::string> args, const std::string& text, std::string_view field) {
  // The shell would drop it silently and run another text than the one sent.
  if (text.find('\0') != std::string::npos) throw Error(std::string(field) + " holds a NUL byte");
  std::vector<std::string> full{"sh", "-c", body, "sh", std::to_string(text.size())};
  full.insert(full.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  return docker::exec_with_secrets(container, secrets, full, process::Input{text, true});
}

}  // namespace

process::Output run(const std::string& container, const std::string& folder, const std::string& command) {
  return run_script(container, {}, kCommandScript, {folder}, command, "command");
}

process::Output run_client(const std::string& container, const docker::EnvVars& secrets,
                           const std::vector<std::string>& client, const std::string& text, std::string_view field) {
  return run_script(container, secrets, kClientScript, client, text, field);
}

}  // namespace harvoke::container_shell
