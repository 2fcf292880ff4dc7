/*
 * Redirects the hosts code to a file in a temporary folder and writes pkexec scripts that run the
 * command they are given. The script goes either into the FakeTools folder, replacing a fake
 * there, or into a folder of its own ahead of the inherited PATH.
 */
#include "support/hosts_file.h"

#include <cstdlib>
#include <fstream>

#include "hosts.h"

namespace harvoke::testing {

ScopedHostsFile::ScopedHostsFile(const std::string& content) : path_(dir_.path() / "hosts") {
  set_content(content);
  hosts::set_hosts_file(path_);
}

ScopedHostsFile::~ScopedHostsFile() { hosts::set_hosts_file(std::nullopt); }

std::string ScopedHostsFile::content() const { return read_file(path_); }

void ScopedHostsFile::set_content(const std::string& content) const {
  std::ofstream(path_, std::ios::binary | std::ios::trunc) << content;
}

std::vector<std::string> ScopedHostsFile::folder_entries() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

namespace {

void write_granting_pkexec(const std::filesystem::path& folder, const std::string& during_prompt = {}) {
  const auto path = folder / "pkexec";
  // The name may be a symlink to the fake program; writing without removing it would follow the
  // link and overwrite that program.
  std::filesystem::remove(path);
  // PATH is reset because the test's may hold only fakes. The exec makes the command's exit status
  // the script's own.
  std::ofstream(path) << "#!/bin/sh\nPATH=/usr/sbin:/usr/bin:/sbin:/bin\nexport PATH\n"
                      << during_prompt << "\nexec \"$@\"\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                         std::filesystem::perms::others_exec);
}

std::string path_with_front(const std::filesystem::path& folder) {
  const char* inherited = std::getenv("PATH");
  return folder.string() + ":" + (inherited != nullptr ? inherited : "/usr/bin:/bin");
}

}  // namespace

void install_granting_pkexec(const FakeTools& fakes, const std::string& during_prompt) {
  write_granting_pkexec(fakes.bin_dir(), during_prompt);
}

// The inherited PATH is read while building the argument, before path_ changes it.
ScopedGrantingPkexec::ScopedGrantingPkexec() : path_("PATH", path_with_front(dir_.path())) {
  write_granting_pkexec(dir_.path());
}

}  // namespace harvoke::testing
