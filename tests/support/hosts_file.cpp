#include "support/hosts_file.h"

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

void install_granting_pkexec(const FakeTools& fakes) {
  const auto path = fakes.bin_dir() / "pkexec";
  std::filesystem::remove(path);
  std::ofstream(path) << "#!/bin/sh\nPATH=/usr/sbin:/usr/bin:/sbin:/bin\nexport PATH\nexec \"$@\"\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                         std::filesystem::perms::others_exec);
}

}  // namespace harvoke::testing
