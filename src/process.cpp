#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "text.h"

extern char** environ;

namespace harvoke::process {

namespace {

// Closes a descriptor once; -1 means nothing is held.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Spawned {
  pid_t pid = -1;
  Fd out;
  Fd err;
  Fd in;  // the writing end of the child's input, when it has one
};

// The inherited environment with the command's changes applied, as "NAME=value" entries.
std::vector<std::string> child_environment(const Command& command) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
  for (const auto& [name, value] : command.env) {
    const std::string key = name + "=";
    std::erase_if(entries, [&](const std::string& entry) { return entry.starts_with(key); });
    if (value) entries.push_back(key + *value);
  }
  return entries;
}

bool is_executable_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The shell's search when PATH is unset.
constexpr const char* kDefaultSearch = "/bin:/usr/bin";

std::optional<std::string> search_folders(const std::string& program, const std::string& search) {
  if (program.find('/') != std::string::npos) return program;
  for (const auto& folder : text::split(search, ':')) {
    const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + program;
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

// Finds a bare program name on the child's PATH, the way the shell would.
std::optional<std::string> resolve_program(const std::string& program, const std::vector<std::string>& environment) {
  std::string search = kDefaultSearch;
  for (const auto& entry : environment) {
    if (entry.starts_with("PATH=")) search = entry.substr(5);
  }
  return search_folders(program, search);
}

std::vector<char*> c_strings(std::vector<std::string>& values) {
  std::vector<char*> pointers;
  pointers.reserve(values.size() + 1);
  for (auto& value : values) pointers.push_back(value.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Pipes are close-on-exec so that a child spawned by another thread never inherits them,
// which would hold our read ends open until that unrelated child exits.
std::array<Fd, 2> make_pipe(const std::string& program) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw StartError(program, std::system_category().message(errno));
  return {Fd(fds[0]), Fd(fds[1])};
}

// A program receives each argument and variable as a C string, which ends at its first NUL
// byte: the program would run with a shortened text, so such a command never starts.
void refuse_nul_bytes(const Command& command) {
  const auto holds_nul = [](const std::string& value) { return value.find('\0') != std::string::npos; };
  if (holds_nul(command.program)) throw StartError(command.program, "the program name holds a NUL byte");
  for (std::size_t i = 0; i < command.args.size(); ++i) {
    if (holds_nul(command.args[i])) {
      throw StartError(command.program, "argument " + std::to_string(i + 1) + " holds a NUL byte");
    }
  }
  for (const auto& [name, value] : command.env) {
    if (holds_nul(name) || (value && holds_nul(*value))) {
      throw StartError(command.program, "an environment variable holds a NUL byte");
    }
  }
}

// Starts the command with its output streams on the given descriptors, and its input on `in_fd`
// (else /dev/null); answers its id. With `own_group` the child leads a process group of its
// own, so that what it starts can be ended with it.
pid_t spawn_onto(const Command& command, int out_fd, int err_fd, int in_fd = -1, bool own_group = false) {
  refuse_nul_bytes(command);
  std::vector<std::string> environment = child_environment(command);
  const auto resolved = resolve_program(command.program, environment);
  if (!resolved) throw StartError(command.program, std::system_category().message(ENOENT));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, in_fd, STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);

  // The child starts with no blocked signals and default dispositions, whatever the
  // calling program ignores (SIGPIPE, for instance).
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t no_signals;
  sigemptyset(&no_signals);
  sigset_t all_signals;
  sigfillset(&all_signals);
  posix_spawnattr_setsigmask(&attributes, &no_signals);
  posix_spawnattr_setsigdefault(&attributes, &all_signals);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                                           (own_group ? POSIX_SPAWN_SETPGROUP : 0)));

  std::vector<std::string> argv_values{command.program};
  argv_values.insert(argv_values.end(), command.args.begin(), command.args.end());
  auto argv = c_strings(argv_values);
  auto envp = c_strings(environment);

  pid_t pid = -1;
  const int result = ::posix_spawn(&pid, resolved->c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (result != 0) throw StartError(command.program, std::system_category().message(result));
  return pid;
}

Spawned spawn(const Command& command, bool with_input = false, bool own_group = false) {
  auto out = make_pipe(command.program);
  auto err = make_pipe(command.program);
  std::array<Fd, 2> in;
  if (with_input) {
    in = make_pipe(command.program);
    // Written between reads: a child that reads slowly, or never, must not stall the reading.
    ::fcntl(in[1].get(), F_SETFL, O_NONBLOCK);
  }
  const pid_t pid = spawn_onto(command, out[1].get(), err[1].get(), in[0].get(), own_group);
  return Spawned{pid, std::move(out[0]), std::move(err[0]), std::move(in[1])};
}

int exit_code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// Waits until the child has ended, leaving it unreaped: until it is reaped its id stays its own,
// so it can still be signalled safely.
void wait_unreaped(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
}

int wait_for_exit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return exit_code_of(status);
}

// Writes to a pipe whose reader may be gone: that is EPIPE here, never a SIGPIPE that would end
// this program. Answers write's result.
ssize_t write_without_sigpipe(int fd, std::string_view bytes) {
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  const ssize_t written = ::write(fd, bytes.data(), bytes.size());
  if (written < 0 && errno == EPIPE) {
    // The signal was raised for this thread only while blocked: take it back before unblocking.
    const timespec no_wait{0, 0};
    while (::sigtimedwait(&pipe_signal, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return written;
}

// Writes to `in` what it takes now of `input`, taking that off `input`. Answers whether `in` is
// still to be kept open: not once the child has closed its end (the rest stays unwritten), nor
// once all is written unless the input is held.
bool write_some(const Fd& in, std::string_view& input, bool hold_input) {
  const ssize_t written = write_without_sigpipe(in.get(), input);
  if (written > 0) {
    input.remove_prefix(static_cast<std::size_t>(written));
  } else if (errno != EAGAIN && errno != EINTR) {
    return false;
  }
  return !input.empty() || hold_input;
}

// Reads both streams until they close, handing each chunk to `sink` as it arrives, and writes
// `input` to `in` as the child takes it, taking what is written off `input`; `in` is closed once
// written unless it is to be held, and when the child closes its end.
template <class Sink>
void drain(Fd& out, Fd& err, Sink&& sink, Fd& in, std::string_view& input, bool hold_input) {
  std::array<char, 8192> buffer{};
  if (in.get() >= 0 && input.empty() && !hold_input) in.reset();
  while (out.get() >= 0 || err.get() >= 0) {
    const bool writing = in.get() >= 0 && !input.empty();
    std::array<pollfd, 3> polled{pollfd{out.get(), POLLIN, 0}, pollfd{err.get(), POLLIN, 0},
                                 pollfd{writing ? in.get() : -1, POLLOUT, 0}};
    if (::poll(polled.data(), polled.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (polled[2].revents != 0 && !write_some(in, input, hold_input)) in.reset();
    for (int i = 0; i < 2; ++i) {
      Fd& fd = i == 0 ? out : err;
      if (fd.get() < 0 || polled[i].revents == 0) continue;
      const ssize_t count = ::read(fd.get(), buffer.data(), buffer.size());
      if (count > 0) {
        sink(i == 0 ? Stream::Stdout : Stream::Stderr, std::string_view(buffer.data(), static_cast<size_t>(count)));
      } else if (count == 0 || errno != EINTR) {
        fd.reset();
      }
    }
  }
}

// Splits a stream's chunks into lines for a LineHandler.
class LineSplitter {
 public:
  LineSplitter(Stream stream, const LineHandler& handler) : stream_(stream), handler_(handler) {}

  void feed(std::string_view chunk) {
    pending_ += chunk;
    size_t start = 0;
    for (size_t end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n', start)) {
      std::string_view line(pending_.data() + start, end - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      emit(line);
      start = end + 1;
    }
    pending_.erase(0, start);
  }

  void finish() {
    if (!pending_.empty()) emit(pending_);
    pending_.clear();
  }

 private:
  void emit(std::string_view line) {
    try {
      handler_(stream_, text::lossy_utf8(line));
    } catch (...) {
      // A failing handler must not end the pump: the child would lose its reader.
    }
  }

  Stream stream_;
  const LineHandler& handler_;
  std::string pending_;
};

// The one outcome of a time-limited run, handed from its thread to the waiting caller.
struct OutcomeChannel {
  std::mutex mutex;
  std::condition_variable ready;
  bool done = false;
  std::optional<Output> output;
  std::exception_ptr failure;
};

// The Cancellation a CancellationScope has bound to this thread.
thread_local Cancellation* bound_cancellation = nullptr;

}  // namespace

// Ties one child of `run` to its thread's Cancellation, when there is one.
class ChildRegistration {
 public:
  // Throws Cancelled when the call is cancelled already: nothing is started.
  ChildRegistration() : cancellation_(bound_cancellation) {
    if (cancellation_ == nullptr) return;
    const std::lock_guard lock(cancellation_->mutex_);
    if (cancellation_->cancelled_) {
      cancellation_->interrupted_ = true;
      throw Cancelled();
    }
  }
  ~ChildRegistration() { remove(); }
  ChildRegistration(const ChildRegistration&) = delete;
  ChildRegistration& operator=(const ChildRegistration&) = delete;

  // From here a cancel ends the child; one that came while it started ends it now.
  void add(pid_t pid) {
    if (cancellation_ == nullptr) return;
    const std::lock_guard lock(cancellation_->mutex_);
    if (cancellation_->cancelled_) {
      ::kill(-pid, SIGKILL);
      cancellation_->interrupted_ = true;
    }
    cancellation_->children_.insert(pid);
    pid_ = pid;
  }
  // Before the child is reaped, when its id may go to another process.
  void remove() {
    if (cancellation_ == nullptr || pid_ < 0) return;
    const std::lock_guard lock(cancellation_->mutex_);
    cancellation_->children_.erase(pid_);
    pid_ = -1;
  }
  // After the child ended: a cancel that came meanwhile makes the run's outcome Cancelled.
  void throw_if_cancelled() {
    if (cancellation_ == nullptr) return;
    const std::lock_guard lock(cancellation_->mutex_);
    if (!cancellation_->cancelled_) return;
    cancellation_->interrupted_ = true;
    throw Cancelled();
  }
  // A cancellable child leads its own process group: a cancel ends what it started too.
  bool cancellable() const { return cancellation_ != nullptr; }

 private:
  Cancellation* cancellation_;
  pid_t pid_ = -1;
};

Command& Command::arg(std::string value) {
  args.push_back(std::move(value));
  return *this;
}

Command& Command::set_env(std::string name, std::string value) {
  env.emplace_back(std::move(name), std::move(value));
  return *this;
}

Command& Command::remove_env(std::string name) {
  env.emplace_back(std::move(name), std::nullopt);
  return *this;
}

std::string Output::stdout_text() const { return text::trim(text::lossy_utf8(stdout_bytes)); }
std::string Output::stderr_text() const { return text::trim(text::lossy_utf8(stderr_bytes)); }

StartError::StartError(const std::string& program, std::string reason)
    : Error("could not start " + program + ": " + reason), reason_(std::move(reason)) {}

std::optional<std::string> find_program(const std::string& program) {
  const char* search = std::getenv("PATH");
  return search_folders(program, search != nullptr ? search : kDefaultSearch);
}

namespace {

bool has_ended(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Goes on writing `input` to a child that has closed its output streams but may still read: until
// all is written, the child closes its end, or it ends (what it left behind may hold its input
// without ever reading it, so its end is looked for between writes).
void write_rest(Fd& in, std::string_view& input, pid_t pid, bool hold_input) {
  constexpr int kEndCheckMs = 100;
  while (in.get() >= 0 && !input.empty()) {
    pollfd polled{in.get(), POLLOUT, 0};
    const int ready = ::poll(&polled, 1, kEndCheckMs);
    if (ready < 0 && errno != EINTR) return;
    if (ready > 0 && !write_some(in, input, hold_input)) in.reset();
    if (ready == 0 && has_ended(pid)) return;
  }
}

Output run_with(const Command& command, const Input* input) {
  ChildRegistration registration;
  Spawned child = spawn(command, input != nullptr, registration.cancellable());
  registration.add(child.pid);
  Output output;
  const auto sink = [&](Stream stream, std::string_view chunk) {
    (stream == Stream::Stdout ? output.stdout_bytes : output.stderr_bytes) += chunk;
  };
  std::string_view unwritten = input != nullptr ? std::string_view(input->bytes) : std::string_view();
  const bool hold_input = input != nullptr && input->held_open;
  drain(child.out, child.err, sink, child.in, unwritten, hold_input);
  write_rest(child.in, unwritten, child.pid, hold_input);
  // A child that closed its output may still wait for the end of its input.
  child.in.reset();
  wait_unreaped(child.pid);
  registration.remove();
  output.exit_code = wait_for_exit(child.pid);
  output.input_cut = !unwritten.empty();
  registration.throw_if_cancelled();
  return output;
}

}  // namespace

Output run(const Command& command) { return run_with(command, nullptr); }

Output run(const Command& command, const Input& input) { return run_with(command, &input); }

void Cancellation::cancel() {
  const std::lock_guard lock(mutex_);
  cancelled_ = true;
  if (!children_.empty()) interrupted_ = true;
  for (const int pid : children_) ::kill(-pid, SIGKILL);
}

bool Cancellation::interrupted() const {
  const std::lock_guard lock(mutex_);
  return interrupted_;
}

CancellationScope::CancellationScope(Cancellation& cancellation)
    : previous_(std::exchange(bound_cancellation, &cancellation)) {}

CancellationScope::~CancellationScope() { bound_cancellation = previous_; }

std::optional<Output> run_limited(std::function<Command()> prepare, std::chrono::milliseconds limit) {
  auto channel = std::make_shared<OutcomeChannel>();
  try {
    std::thread([prepare = std::move(prepare), channel] {
      std::optional<Output> output;
      std::exception_ptr failure;
      try {
        output = run(prepare());
      } catch (...) {
        failure = std::current_exception();
      }
      const std::lock_guard lock(channel->mutex);
      channel->output = std::move(output);
      channel->failure = failure;
      channel->done = true;
      channel->ready.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    throw Error("failed to spawn thread");
  }
  std::unique_lock lock(channel->mutex);
  if (!channel->ready.wait_for(lock, limit, [&] { return channel->done; })) return std::nullopt;
  if (channel->failure) std::rethrow_exception(channel->failure);
  return std::move(channel->output);
}

std::optional<Output> run_limited(const Command& command, std::chrono::milliseconds limit) {
  return run_limited([command] { return command; }, limit);
}

struct Child::State {
  pid_t pid = -1;
  mutable std::mutex mutex;
  mutable std::condition_variable ended;
  std::optional<int> exit_code;
  bool output_closed = false;
};

int Child::pid() const { return state_->pid; }

std::optional<int> Child::try_wait() const {
  const std::lock_guard lock(state_->mutex);
  return state_->exit_code;
}

int Child::wait() const {
  std::unique_lock lock(state_->mutex);
  state_->ended.wait(lock, [&] { return state_->exit_code.has_value(); });
  return *state_->exit_code;
}

void Child::kill() const {
  const std::lock_guard lock(state_->mutex);
  if (!state_->exit_code) ::kill(state_->pid, SIGKILL);
}

bool Child::wait_output(std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->ended.wait_for(lock, limit, [&] { return state_->output_closed; });
}

namespace {

// Hands the child to a detached thread that reaps it when it ends.
std::shared_ptr<Child::State> start_reaper(pid_t pid) {
  auto state = std::make_shared<Child::State>();
  state->pid = pid;
  try {
    std::thread([state] {
      // Waiting without reaping first lets kill() rely on the lock: until exit_code is set
      // the id still belongs to this child, at worst as a zombie.
      wait_unreaped(state->pid);
      const std::lock_guard lock(state->mutex);
      state->exit_code = wait_for_exit(state->pid);
      state->ended.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // Unattended, the child would linger as a zombie: end and reap it here.
    ::kill(pid, SIGKILL);
    wait_for_exit(pid);
    throw Error("failed to spawn thread");
  }
  return state;
}

}  // namespace

Child spawn_pumped(const Command& command, LineHandler on_line, std::function<void()> on_closed) {
  auto spawned = std::make_shared<Spawned>(spawn(command));
  auto state = start_reaper(spawned->pid);
  // The reaper owns the child from here on; without a pump its output would only block it.
  try {
    std::thread([spawned, state, on_line = std::move(on_line), on_closed = std::move(on_closed)] {
      LineSplitter out(Stream::Stdout, on_line);
      LineSplitter err(Stream::Stderr, on_line);
      std::string_view no_input;
      drain(spawned->out, spawned->err, [&](Stream stream, std::string_view chunk) {
        (stream == Stream::Stdout ? out : err).feed(chunk);
      }, spawned->in, no_input, false);
      out.finish();
      err.finish();
      {
        const std::lock_guard lock(state->mutex);
        state->output_closed = true;
        state->ended.notify_all();
      }
      if (!on_closed) return;
      try {
        on_closed();
      } catch (...) {
        // Nobody is left on this thread to hear about it.
      }
    }).detach();
  } catch (const std::system_error&) {
    ::kill(state->pid, SIGKILL);
    throw Error("failed to spawn thread");
  }
  return Child(state);
}

Child spawn_to_file(const Command& command, const std::filesystem::path& output) {
  const Fd file(::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (file.get() < 0) throw StartError(command.program, std::system_category().message(errno));
  auto state = start_reaper(spawn_onto(command, file.get(), file.get()));
  state->output_closed = true;
  return Child(state);
}

}  // namespace harvoke::process
