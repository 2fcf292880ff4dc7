#include "support/fake_tunnel.h"

#include "text.h"

namespace harvoke::testing {

LiveTunnelProcess::LiveTunnelProcess() {
  const auto program = dir_.path() / "cloudflared";
  std::filesystem::create_symlink("/bin/sleep", program);
  child_ = process::spawn_pumped({program.string(), {"300"}, {}}, [](process::Stream, std::string_view) {});
}

LiveTunnelProcess::~LiveTunnelProcess() {
  child_->kill();
  child_->wait();
}

std::string cloudflared_script(const std::string& notes, const std::string& body) {
  return "#!/bin/bash\n" + notes + "\nexec -a \"$0\" /bin/bash -c " + text::shell_quote(body) + " \"$0\"\n";
}

}  // namespace harvoke::testing
