/*
 * Runs an action with the rights of a user who is not root. When the tests run as root, a forked
 * child drops its rights, runs the action, and reports by exit status and a pipe; otherwise the
 * action runs in place. The child has its own memory, so what the action changes in variables is
 * lost in the root case, while its changes to files remain.
 */
#include "support/ordinary_user.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "error.h"

namespace harvoke::testing {

namespace fs = std::filesystem;

namespace {

constexpr uid_t kOrdinaryUser = 1000;

}  // namespace

uid_t ordinary_user() { return ::geteuid() == 0 ? kOrdinaryUser : ::geteuid(); }

void give_to_ordinary_user(const fs::path& path) {
  if (::geteuid() != 0) return;
  const auto give = [](const fs::path& entry) {
    if (::lchown(entry.c_str(), kOrdinaryUser, kOrdinaryUser) != 0) throw std::runtime_error("lchown failed");
  };
  give(path);
  for (const auto& entry : fs::recursive_directory_iterator(path)) give(entry.path());
}

void give_to_ordinary_user(FakeTools& fakes) {
  // Comes first, so that the copy is already in the folder when ownership is handed over.
  fakes.use_own_copy();
  give_to_ordinary_user(fakes.bin_dir().parent_path());
}

std::optional<std::string> as_ordinary_user(const std::function<void()>& action) {
  const auto run = [&]() -> std::optional<std::string> {
    try {
      action();
      return std::nullopt;
    } catch (const std::exception& error) {
      return top_level_message(error);
    }
  };
  if (::geteuid() != 0) return run();

  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) throw std::runtime_error("pipe failed");
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    ::close(pipe_ends[0]);
    // The groups go before the user id, because a process that is no longer root may not change
    // them.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kOrdinaryUser) != 0 || ::setuid(kOrdinaryUser) != 0) ::_exit(3);
    const auto failure = run();
    if (failure && ::write(pipe_ends[1], failure->data(), failure->size()) < 0) ::_exit(3);
    ::_exit(failure ? 1 : 0);
  }
  ::close(pipe_ends[1]);
  // The pipe is read to its end before waitpid, since a child blocked on a full pipe would never
  // exit.
  std::string message;
  char buffer[4096];
  ssize_t count = 0;
  while ((count = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0) message.append(buffer, static_cast<std::size_t>(count));
  ::close(pipe_ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) throw std::runtime_error("the ordinary user's run did not end");
  if (WEXITSTATUS(status) == 0) return std::nullopt;
  return message;
}

}  // namespace harvoke::testing
