#include "support/fake_tunnel.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform.h"
#include "text.h"

namespace harvoke::testing {

LiveTunnelProcess::LiveTunnelProcess() {
  const auto program = dir_.path() / "cloudflared";
  std::filesystem::create_symlink("/bin/sleep", program);
  child_ = process::spawn_pumped({program.string(), {"300"}, {}}, [](process::Stream, std::string_view) {});
  // The kernel lets the spawning thread go on before the new program's command line is in
  // place, so for a moment the child reads as no program at all.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!platform::process_runs_program(pid(), "cloudflared")) {
    if (std::chrono::steady_clock::now() > give_up) throw std::runtime_error("the cloudflared stand-in did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

LiveTunnelProcess::~LiveTunnelProcess() {
  child_->kill();
  child_->wait();
}

std::string cloudflared_script(const std::string& notes, const std::string& body) {
  return "#!/bin/bash\n" + notes + "\nexec -a \"$0\" /bin/bash -c " + text::shell_quote(body) + " \"$0\"\n";
}

}  // namespace harvoke::testing
