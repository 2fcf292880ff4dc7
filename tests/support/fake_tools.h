// Fake outside programs for tests.
//
// FakeTools installs one small recording program under any names (`docker`, `brew`, `pkexec`,
// `xdg-open`, ...) in a temporary folder and makes that folder the whole PATH for its lifetime,
// so code under test that starts a program by name reaches the fake and nothing else. Every
// call is recorded (program name, arguments, chosen environment variables) and answered by the
// first matching rule that still has uses left; a call no rule matches exits 0 with no output.
//
//   FakeTools fakes({"docker"});
//   fakes.on("docker", {"inspect", "harvoke-shop-db"}, {.exit_code = 1});
//   fakes.on("docker", {"exec"}, {.exit_code = 1}, 2);   // fails twice ...
//   fakes.on("docker", {"exec"}, {.out = "ok\n"});       // ... then succeeds
//   fakes.record_env({"DOCKER_HOST"});
//   ... run the code ...
//   EXPECT_EQ(fakes.args("docker")[0], (Args{"inspect", "harvoke-shop-db"}));
//
// Programs the code starts by absolute path can be faked with install_at. Only one FakeTools
// may live at a time (it owns PATH). Child processes share its state, so calls made from many
// threads or processes at once are recorded and counted exactly.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace harvoke::testing {

using Args = std::vector<std::string>;

// What a fake program answers.
struct FakeReply {
  std::string out;    // written to standard output
  std::string err;    // written to standard error
  int exit_code = 0;
  int delay_ms = 0;   // waited (after the call is recorded) before answering
  std::filesystem::path gate;  // a FakeGate's path: after the call is recorded, waits for its release
};

// Holds calls answered with its path as FakeReply::gate until release() (or its end): an
// outside program that does not end until the test says so, whatever the time it takes.
class FakeGate {
 public:
  FakeGate();
  ~FakeGate();
  FakeGate(const FakeGate&) = delete;
  FakeGate& operator=(const FakeGate&) = delete;

  const std::filesystem::path& path() const { return path_; }
  void release();

 private:
  TempDir dir_;
  std::filesystem::path path_;
  int fd_ = -1;
};

// One recorded call.
struct FakeCall {
  std::string tool;  // the name the program was started under
  Args args;
  // Each variable named by record_env: its value, or none when it was unset.
  std::map<std::string, std::optional<std::string>> env;
  int pid = 0;  // the process that made the call
  std::string input;  // what `docker exec -i` handed to the process in the container
};

class FakeTools {
 public:
  explicit FakeTools(std::initializer_list<std::string> names = {});
  FakeTools(const FakeTools&) = delete;
  FakeTools& operator=(const FakeTools&) = delete;

  // Adds a program under `name` to the PATH folder; answers its full path.
  std::filesystem::path install(const std::string& name);
  // Puts the fake program at any path (its file name is the tool name), creating folders.
  void install_at(const std::filesystem::path& path);
  const std::filesystem::path& bin_dir() const { return bin_dir_; }
  // Runs every name, from now on, from a copy of the fake program in this object's own folder
  // rather than from the build folder: for a user who may not enter that.
  void use_own_copy();

  // Answers calls of `tool` whose arguments start with `prefix` ({} matches every call).
  // Rules are tried in the order they were added; `times` > 0 limits how often a rule answers.
  FakeTools& on(const std::string& tool, const Args& prefix, const FakeReply& reply, int times = 0);
  // The same, for calls whose arguments joined by single spaces match `pattern` whole (ECMAScript).
  FakeTools& on_regex(const std::string& tool, const std::string& pattern, const FakeReply& reply, int times = 0);
  // Environment variables that every later call records.
  void record_env(const std::vector<std::string>& names);

  // Every call so far, in order.
  std::vector<FakeCall> calls() const;
  // The argument lists of `tool`'s calls, in order.
  std::vector<Args> args(const std::string& tool) const;
  void clear_calls();

 private:
  void write_config() const;

  TempDir dir_;
  std::filesystem::path program_;  // what every name runs
  std::vector<std::filesystem::path> installed_;
  std::filesystem::path bin_dir_;
  std::filesystem::path state_dir_;
  ScopedEnv path_;
  ScopedEnv state_env_;
  std::vector<std::string> rules_;  // each one JSON object text
  std::vector<std::string> record_env_;
};

}  // namespace harvoke::testing
