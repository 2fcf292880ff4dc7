// A temporary hosts file in place of /etc/hosts, and administrator prompts that really run
// their script, so the hosts code is tested end to end without touching the system.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/fake_tools.h"
#include "support/temp_dir.h"

namespace harvoke::testing {

// Points the hosts code at a file in a temporary folder for the life of the object.
class ScopedHostsFile {
 public:
  explicit ScopedHostsFile(const std::string& content = "127.0.0.1\tlocalhost\n");
  ~ScopedHostsFile();
  ScopedHostsFile(const ScopedHostsFile&) = delete;
  ScopedHostsFile& operator=(const ScopedHostsFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string content() const;
  void set_content(const std::string& content) const;
  // Every entry of the folder that holds the file, as names.
  std::vector<std::string> folder_entries() const;

 private:
  TempDir dir_;
  std::filesystem::path path_;
};

// What pkexec prints on standard error when the user is not allowed to run the script; it then
// exits 127.
inline const std::string kPkexecNotAuthorized =
    "Error executing command as another user: Not authorized\n\nThis incident has been reported.\n";

// Installs `pkexec` in the fakes' PATH folder as a shell script that runs its arguments
// (`/bin/sh -c SCRIPT`) with the system's PATH, as a granted prompt would; `during_prompt`, a
// shell snippet, runs first, as another program of the user could while the prompt is open.
void install_granting_pkexec(const FakeTools& fakes, const std::string& during_prompt = {});

// The same granting `pkexec`, put in front of the inherited PATH for the life of the object, so
// every other program (docker) stays the system's own.
class ScopedGrantingPkexec {
 public:
  ScopedGrantingPkexec();

 private:
  TempDir dir_;
  ScopedEnv path_;
};

}  // namespace harvoke::testing
