// Child processes: run a program from an argument vector (never through a shell), with
// standard input empty (or given text) and both output streams captured. Safe to use from
// many threads.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.h"

namespace harvoke::process {

// One program to run.
struct Command {
  // A path, or a bare name looked up on the child's PATH (after `env` is applied).
  std::string program;
  std::vector<std::string> args;
  // Changes on top of the inherited environment, applied in order: a value sets, none removes.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  // Text for the child's standard input, which ends after it; without it the child reads
  // nothing. Only `run` feeds it: text of any length, where an argument is limited.
  std::optional<std::string> input = std::nullopt;

  Command& arg(std::string value);
  Command& set_env(std::string name, std::string value);
  Command& remove_env(std::string name);
};

// What a finished child left behind.
struct Output {
  int exit_code = -1;  // -1 when a signal ended the child
  std::string stdout_bytes;
  std::string stderr_bytes;

  bool success() const { return exit_code == 0; }
  // The stream decoded as UTF-8 (invalid sequences replaced) and trimmed.
  std::string stdout_text() const;
  std::string stderr_text() const;
};

// The program could not be started. message() is "could not start {program}: {reason}".
class StartError : public Error {
 public:
  StartError(const std::string& program, std::string reason);
  // The operating system's description, e.g. "No such file or directory".
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

// Where `run` would find the program on this process's PATH: an executable regular file, or
// the name itself when it holds a "/"; none when there is no such file.
std::optional<std::string> find_program(const std::string& program);

// Every way of running a command below throws StartError, without starting anything, when the
// program name, an argument or an environment change holds a NUL byte.

// Runs the command to its end, reading both streams as they come. Throws StartError.
Output run(const Command& command);

// Runs the command on a detached thread and waits at most `limit` for it. None when it did not
// end in time: the child then keeps running on its own and that thread reaps it when it ends.
// Throws StartError (when it fails within the limit), or Error "failed to spawn thread".
std::optional<Output> run_limited(const Command& command, std::chrono::milliseconds limit);
// The same, with the command prepared on that thread too, so the limit bounds its preparation.
std::optional<Output> run_limited(std::function<Command()> prepare, std::chrono::milliseconds limit);

enum class Stream { Stdout, Stderr };

// Receives each output line (decoded as UTF-8 with replacement, without its "\n" or "\r\n").
// Called from one pump thread, one line at a time, possibly after the caller has stopped
// waiting: capture by value whatever it needs. Exceptions it throws are dropped.
using LineHandler = std::function<void(Stream stream, std::string_view line)>;

// A child whose output is pumped to a LineHandler. It is reaped by a background thread, so
// it never lingers as a zombie whether or not anyone waits for it.
class Child {
 public:
  int pid() const;
  // The exit code (-1 for a signal) once the child has ended; never blocks.
  std::optional<int> try_wait() const;
  // Blocks until the child has ended.
  int wait() const;
  // Ends the child with SIGKILL, unless it has been reaped already: the signal never reaches
  // another process that was given the same id since.
  void kill() const;
  // Waits at most `limit` until both output streams have closed and every line has been
  // handed to the LineHandler; answers whether they have. A program that leaves a process
  // behind holding its streams keeps them open after it has ended.
  bool wait_output(std::chrono::milliseconds limit) const;

  struct State;

 private:
  friend Child spawn_pumped(const Command& command, LineHandler on_line, std::function<void()> on_closed);
  friend Child spawn_to_file(const Command& command, const std::filesystem::path& output);
  explicit Child(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// Starts the command with both output streams pumped line by line to `on_line` until they
// close; then `on_closed` (when given) runs once on the pump thread, after the last line.
// Throws StartError, or Error "failed to spawn thread".
Child spawn_pumped(const Command& command, LineHandler on_line, std::function<void()> on_closed = {});

// Starts the command with both output streams written to the file `output` (created, or
// emptied), so that the child can go on writing after this program has ended. The child is
// reaped like spawn_pumped's; it has no streams to wait for. Throws StartError (also when the
// file cannot be opened), or Error "failed to spawn thread".
Child spawn_to_file(const Command& command, const std::filesystem::path& output);

}  // namespace harvoke::process
