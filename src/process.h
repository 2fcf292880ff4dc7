// Child processes: run a program from an argument vector (never through a shell), with
// standard input empty (or the caller's text) and both output streams captured. Safe to use
// from many threads.
#pragma once

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.h"

namespace harvoke::process {

// What `run` writes to a child's standard input.
struct Input {
  // Any bytes, of any length: text too long for an argument list travels here.
  std::string bytes;
  // Keeps the pipe open after `bytes` until the child has ended, so the child reads end of file
  // only when this program lets go of it: a lifeline the child can watch to end with its caller.
  bool held_open = false;
};

// One program to run.
struct Command {
  // A path, or a bare name looked up on the child's PATH (after `env` is applied).
  std::string program;
  std::vector<std::string> args;
  // Changes on top of the inherited environment, applied in order: a value sets, none removes.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;

  Command& arg(std::string value);
  Command& set_env(std::string name, std::string value);
  Command& remove_env(std::string name);
};

// What a finished child left behind.
struct Output {
  int exit_code = -1;  // -1 when a signal ended the child
  std::string stdout_bytes;
  std::string stderr_bytes;
  // The child ended, or closed its input, before taking all of Input::bytes.
  bool input_cut = false;

  // Exit 0 with the whole input taken.
  bool success() const { return exit_code == 0 && !input_cut; }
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

// Runs the command to its end, reading both streams as they come. Throws StartError, or
// Cancelled.
Output run(const Command& command);
// The same, with `input` written to the child's standard input as it takes it, also after the
// child has closed its output, until all is written, the child closes its input or it ends. A
// child that leaves some of it unread ends as usual, but its run is no success (Output::input_cut).
Output run(const Command& command, const Input& input);

// A call made of `run`s that another thread may call off. While a CancellationScope binds it to
// a thread, each `run` there starts its child as the leader of a process group of its own;
// cancel() ends those groups (SIGKILL) and makes every later `run` under it throw Cancelled
// without starting anything.
class Cancellation {
 public:
  void cancel();
  // Whether the cancel ended a child or refused a run, so that the call's outcome is not what
  // its work would have given.
  bool interrupted() const;

 private:
  friend class ChildRegistration;
  mutable std::mutex mutex_;
  bool cancelled_ = false;
  bool interrupted_ = false;
  std::set<int> children_;  // group leaders started and not yet reaped: their ids are still theirs
};

// Binds a Cancellation to the calling thread until the scope ends.
class CancellationScope {
 public:
  explicit CancellationScope(Cancellation& cancellation);
  ~CancellationScope();
  CancellationScope(const CancellationScope&) = delete;
  CancellationScope& operator=(const CancellationScope&) = delete;

 private:
  Cancellation* previous_;
};

// A run refused or ended because its call was cancelled. Not an Error: the fallbacks and retries
// that catch Error must not read it as a failed question and go on with the call.
class Cancelled : public std::exception {
 public:
  const char* what() const noexcept override { return "the call was cancelled"; }
};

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
