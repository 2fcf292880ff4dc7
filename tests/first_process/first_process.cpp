// Runs a program as a container runs what `docker exec -i` starts in it: in a session of its own,
// under the container's first process, which reaps whatever the program leaves behind (a child
// subreaper), with docker's standard input. That input is this program's, read to its end, then
// held open as docker holds it until the program ends; SIGUSR1 closes it, as ending docker would
// (the program finds this program's id in FIRST_PROCESS_PID). A program still running 5 s on
// has its input closed too, so one that waits for it cannot hang a test.
//
// Exits with the program's status (128 + the signal that ended it). After the program's own
// output, its error stream names each process the program left behind ("left behind: sh") and
// says when the program was still running at the time limit.
//
//   harvoke_first_process PROGRAM [ARG...]
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

std::atomic<int> held_input{-1};
volatile std::sig_atomic_t timed_out = 0;

void close_input(int signal) {
  if (signal == SIGALRM) timed_out = 1;
  const int fd = held_input.exchange(-1);
  if (fd >= 0) ::close(fd);
}

void on_signal(int signal) {
  struct sigaction action {};
  action.sa_handler = close_input;
  action.sa_flags = SA_RESTART;
  ::sigaction(signal, &action, nullptr);
}

std::string read_all(int fd) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count > 0) {
      bytes.append(buffer, static_cast<std::size_t>(count));
    } else if (count == 0 || errno != EINTR) {
      return bytes;
    }
  }
}

void write_all(int fd, const std::string& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;
    written += static_cast<std::size_t>(count);
  }
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 255;
  }
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

std::string name_of(pid_t pid) {
  std::string name;
  std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), name);
  return name;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: harvoke_first_process PROGRAM [ARG...]\n");
    return 2;
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  ::signal(SIGPIPE, SIG_IGN);
  on_signal(SIGUSR1);
  on_signal(SIGALRM);
  ::setenv("FIRST_PROCESS_PID", std::to_string(::getpid()).c_str(), 1);
  const std::string input = read_all(STDIN_FILENO);

  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return 255;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    ::setsid();
    ::dup2(pipe_fds[0], STDIN_FILENO);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    ::execvp(argv[1], argv + 1);
    std::perror(argv[1]);
    ::_exit(127);
  }
  ::close(pipe_fds[0]);
  held_input = pipe_fds[1];
  ::alarm(5);
  write_all(pipe_fds[1], input);
  const int status = wait_for(pid);
  ::alarm(0);
  close_input(SIGUSR1);

  // Whatever is left of its group ends now; all it left behind is this process's to reap.
  ::kill(-pid, SIGKILL);
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      break;
    }
    std::fprintf(stderr, "left behind: %s\n", name_of(info.si_pid).c_str());
    wait_for(info.si_pid);
  }
  if (timed_out) std::fprintf(stderr, "still running after 5 s, when its input was closed\n");
  return status;
}
