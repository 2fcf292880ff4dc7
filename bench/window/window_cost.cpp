// What harvoke's window costs beside a bare WebKitGTK 4.1 window (bare_window), in one run
// under Xvfb: the summed resident memory of the program and its WebKit processes 10 s after
// start on the dashboard with 20 projects and 10 s after opening a project, the CPU seconds
// from start until the page is idle, and the CPU seconds over 30 idle seconds after, on the
// dashboard and on the project page. The data folder is a fresh temporary one, and docker is a
// stand-in on PATH that reports an engine without containers.
//   window_cost [HARVOKE [BARE_WINDOW]]
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "db.h"
#include "process.h"
#include "uuid.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kProjects = 20;
// Used twice: counted from the program's start for the dashboard, and from the click for the
// project page.
constexpr auto kMemoryAt = 10s;
constexpr auto kIdleSpan = 30s;
constexpr auto kStartupLimit = 30s;
constexpr auto kSample = 100ms;
// The page counts as idle once a whole second used less than this much CPU.
constexpr double kQuietCpuPerSecond = 0.03;
// The first project tile of the dashboard in the 1280 x 800 window at the screen's corner.
constexpr const char* kFirstTileX = "300";
constexpr const char* kFirstTileY = "330";

// One process at one moment. The numbers stay zero where /proc had nothing to read, so a process
// that has just ended adds nothing to a sum.
struct ProcessUse {
  std::string name;
  double cpu_seconds = 0;
  double rss_mb = 0;
};

// Reads to the end of the stream instead of asking for a size, because files in /proc report none.
// A file that cannot be opened gives an empty string, which the callers take as a process that is
// gone.
std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The process and every descendant, from /proc.
std::vector<pid_t> process_tree(pid_t root) {
  std::map<pid_t, pid_t> parent;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // Only the folders of /proc with an all-digit name are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_text(entry.path() / "stat");
    // The name stands in parentheses and may itself hold spaces or parentheses, so the last ")"
    // marks its end. In "12 (a) b) S 1" the name is "a) b".
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // Skips the parenthesis and the space after it, which leaves the state and then the parent's
    // id as the first two words.
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    parent[std::stoi(name)] = ppid;
  }
  // The list grows while it is walked, so children of children are found too: with 11 under 10 and
  // 12 under 11, root 10 gives 10, 11, 12. The loop goes by index because push_back may move the
  // elements. The root is always first, which kill_tree relies on.
  std::vector<pid_t> tree{root};
  for (size_t i = 0; i < tree.size(); ++i) {
    for (const auto& [pid, ppid] : parent) {
      if (ppid == tree[i]) tree.push_back(pid);
    }
  }
  return tree;
}

ProcessUse use_of(pid_t pid) {
  ProcessUse use;
  const fs::path dir = fs::path("/proc") / std::to_string(pid);
  const std::string stat = read_text(dir / "stat");
  const auto open = stat.find('(');
  const auto close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return use;
  use.name = stat.substr(open + 1, close - open - 1);
  std::istringstream rest(stat.substr(close + 2));
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  std::vector<std::string> fields((std::istream_iterator<std::string>(rest)), std::istream_iterator<std::string>());
  // Fields 14 to 17 of stat (utime, stime, cutime, cstime), counted after the name.
  if (fields.size() > 14) {
    // The list starts at the state, which is field 3 of stat, so field 14 sits at index 11 and
    // field 17 at index 14. The last two hold the time of children already waited for, so the work
    // of a helper that has ended still counts through its parent.
    double ticks = 0;
    for (int i = 11; i <= 14; ++i) ticks += std::stod(fields[i]);
    // The kernel counts in clock ticks: at 100 ticks a second, 250 ticks are 2.5 s.
    use.cpu_seconds = ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  std::istringstream status(read_text(dir / "status"));
  for (std::string line; std::getline(status, line);) {
    // The value is in kB with blanks before it and the unit after it; stod skips the blanks and
    // stops at the unit. 204800 kB becomes 200 MB.
    if (line.starts_with("VmRSS:")) use.rss_mb = std::stod(line.substr(6)) / 1024.0;
  }
  return use;
}

std::vector<ProcessUse> tree_use(pid_t root) {
  std::vector<ProcessUse> uses;
  for (const pid_t pid : process_tree(root)) uses.push_back(use_of(pid));
  return uses;
}

double total_cpu(const std::vector<ProcessUse>& uses) {
  double sum = 0;
  for (const auto& use : uses) sum += use.cpu_seconds;
  return sum;
}

// Pages shared between processes count once for each process that maps them, for both programs
// alike.
double total_rss(const std::vector<ProcessUse>& uses) {
  double sum = 0;
  for (const auto& use : uses) sum += use.rss_mb;
  return sum;
}

// Lists the processes in tree order, the program itself first. snprintf cuts an item that would
// not fit, so a long name cannot overrun the buffer.
std::string breakdown(const std::vector<ProcessUse>& uses) {
  std::string text;
  char item[128];
  for (const auto& use : uses) {
    std::snprintf(item, sizeof item, "%s%s %.0f MB %.2f s", text.empty() ? "" : ", ", use.name.c_str(), use.rss_mb,
                  use.cpu_seconds);
    text += item;
  }
  return text;
}

// What one call of measure finds. startup_cpu is a total since the start, while the two idle
// figures are differences between two totals.
struct Figures {
  double memory_dashboard = 0;
  double memory_project = 0;
  std::string processes_dashboard;
  std::string processes_project;
  double startup_cpu = 0;
  double startup_seconds = 0;
  bool became_idle = false;
  double idle_cpu_dashboard = 0;
  double idle_cpu_project = 0;
  // The page asked docker about the project after the click.
  bool project_opened = false;
};

// A scratch machine: a virtual display, a data folder with 20 projects and a stand-in docker.
class Scene {
 public:
  Scene() {
    char pattern[] = "/tmp/harvoke-window-cost-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("cannot make a temporary folder");
    // Set before the three steps below, since the docker script and the projects are written under
    // this folder.
    root_ = pattern;
    start_display();
    write_docker();
    seed_projects();
  }
  ~Scene() {
    if (xvfb_) xvfb_->kill();
    // With an error code remove_all reports a failure instead of throwing, which a destructor must
    // not do.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  // The destructor deletes the folder and ends the display, so a second owner would pull both away
  // from the first.
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  // Builds a command that runs inside the scene: on its display, with home, data, config and cache
  // folders under root_. The scene's bin folder comes first in PATH, so its docker is found before
  // an installed one.
  harvoke::process::Command command(const std::string& program) const {
    harvoke::process::Command command{program};
    const std::string home = (root_ / "home").string();
    command.set_env("DISPLAY", display_)
        .set_env("HOME", home)
        .set_env("XDG_DATA_HOME", (root_ / "data").string())
        .set_env("XDG_CONFIG_HOME", home + "/.config")
        .set_env("XDG_CACHE_HOME", home + "/.cache")
        .set_env("PATH", (root_ / "bin").string() + ":" + std::getenv("PATH"))
        .set_env("NO_AT_BRIDGE", "1")
        .remove_env("HARVOKE_MCP_BINARY");
    return command;
  }

  int docker_calls() const {
    std::ifstream log(root_ / "docker.log");
    return static_cast<int>(std::count(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>(), '\n'));
  }

 private:
  void start_display() {
    std::mutex lock;
    std::string display;
    // With -displayfd 1 Xvfb picks a free display itself and writes its number to standard output,
    // so no fixed number can clash with a display already running. The line "99" becomes ":99".
    xvfb_ = harvoke::process::spawn_pumped(
        {"Xvfb", {"-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"}},
        [&](harvoke::process::Stream stream, std::string_view line) {
          std::lock_guard guard(lock);
          if (stream == harvoke::process::Stream::Stdout && display.empty()) display = ":" + std::string(line);
        });
    // 200 rounds of 100 ms give Xvfb about 20 s to report its display.
    for (int i = 0; i < 200; ++i) {
      {
        // The guard lives in an inner block so that the mutex is free during the sleep; otherwise
        // the callback could hardly get in to store the number.
        std::lock_guard guard(lock);
        if (!display.empty()) {
          display_ = display;
          return;
        }
      }
      std::this_thread::sleep_for(100ms);
    }
    throw std::runtime_error("Xvfb did not start");
  }

  void write_docker() {
    fs::create_directories(root_ / "bin");
    const fs::path docker = root_ / "bin" / "docker";
    std::ofstream script(docker);
    // Each call logs its arguments first, then the two version questions get an answer. Any other
    // command prints nothing and succeeds, which reads as an empty list.
    script << "#!/bin/sh\n"
           << "echo \"$*\" >>'" << (root_ / "docker.log").string() << "'\n"
           << "case \"$*\" in\n"
           << "  'version --format {{.Server.Version}}'|'version --format {{.Client.Version}}') echo 27.5.1 ;;\n"
           << "esac\n"
           << "exit 0\n";
    // Closed before anything runs it: the text must be on disk, and Linux refuses to execute a
    // file that is still open for writing.
    script.close();
    fs::permissions(docker, fs::perms::owner_all);
  }

  // Fills the database before the measured program starts. The path has to agree with the
  // XDG_DATA_HOME that command() sets, or the program would open an empty database of its own.
  // Each project also gets a real, empty folder.
  void seed_projects() {
    auto database = harvoke::db::Database::open_file(root_ / "data" / "harvoke" / "harvoke.db");
    for (int i = 1; i <= kProjects; ++i) {
      harvoke::models::Project project;
      project.id = harvoke::uuid::new_v4();
      project.name = "Project " + std::to_string(i);
      project.path = (root_ / "projects" / ("project-" + std::to_string(i))).string();
      fs::create_directories(project.path);
      project.php_version = "8.3";
      project.domain = "project-" + std::to_string(i) + ".test";
      project.created_at = project.updated_at = harvoke::db::now_iso();
      database.insert_project(project);
    }
  }

  fs::path root_;
  std::string display_;
  // Optional because the display is started in the constructor's body, not in its initialisers.
  std::optional<harvoke::process::Child> xvfb_;
};

void kill_tree(const harvoke::process::Child& child) {
  // The tree is read before anything is killed: once a parent dies its children get another parent
  // and can no longer be found from here.
  const std::vector<pid_t> tree = process_tree(child.pid());
  child.kill();
  // Starts at 1 because entry 0 is the program itself, which child.kill() has dealt with.
  for (size_t i = 1; i < tree.size(); ++i) ::kill(tree[i], SIGKILL);
  child.wait();
  std::this_thread::sleep_for(1s);
}

// Goes through scene.command so that xdotool reaches the scene's display. A failed click throws
// and ends the whole run, since the project page figures would mean nothing without it.
void click_first_tile(const Scene& scene) {
  harvoke::process::Command click = scene.command("xdotool");
  click.args = {"mousemove", kFirstTileX, kFirstTileY, "click", "1"};
  const auto output = harvoke::process::run(click);
  if (!output.success()) throw std::runtime_error("xdotool failed: " + output.stderr_text());
}

// Runs one program through fixed stages: start-up until quiet, memory at 10 s, 30 s of idling, the
// click, memory 10 s later and another 30 s of idling. Both programs take the same path, so their
// figures can be compared line by line.
Figures measure(const Scene& scene, const std::string& program) {
  Figures figures;
  const auto start = Clock::now();
  const auto child = harvoke::process::spawn_pumped(scene.command(program), [](auto, auto) {});
  const pid_t pid = child.pid();
  const auto since_start = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };

  // CPU samples until a quiet second, at most kStartupLimit.
  std::vector<std::pair<double, double>> samples;  // (seconds since start, CPU seconds)
  while (Clock::now() - start < kStartupLimit) {
    std::this_thread::sleep_for(kSample);
    samples.emplace_back(since_start(), total_cpu(tree_use(pid)));
    // No verdict before 2 s, so a slow launch is not taken for a quiet page and there is a full
    // second of samples to look back on.
    if (samples.back().first < 2.0) continue;
    // Finds the oldest sample within the last second: with the latest at 5.0 s, the first one
    // taken at 4.0 s or later. The latest sample itself matches, so the search never comes back
    // empty.
    const auto second_ago = std::find_if(samples.begin(), samples.end(),
                                         [&](const auto& s) { return s.first >= samples.back().first - 1.0; });
    // The limit is scaled to the span really covered, as samples do not fall exactly a second
    // apart: 0.9 s allows 0.027 s of CPU. If only the latest sample matched, both sides are 0 and
    // the page does not count as idle.
    if (samples.back().second - second_ago->second < kQuietCpuPerSecond * (samples.back().first - second_ago->first)) {
      figures.became_idle = true;
      break;
    }
    // Reached when the page is still busy after 10 s; memory is then read inside the loop so that
    // it is not delayed until the page settles. A figure of 0 means it has not been read yet.
    if (Clock::now() - start >= kMemoryAt && figures.memory_dashboard == 0) {
      const auto uses = tree_use(pid);
      figures.memory_dashboard = total_rss(uses);
      figures.processes_dashboard = breakdown(uses);
    }
  }
  figures.startup_seconds = samples.back().first;
  figures.startup_cpu = samples.back().second;

  // A page that went quiet at 4 s still waits until 10 s, so memory is taken at the same age for
  // both programs.
  if (Clock::now() - start < kMemoryAt) std::this_thread::sleep_until(start + kMemoryAt);
  if (figures.memory_dashboard == 0) {
    const auto uses = tree_use(pid);
    figures.memory_dashboard = total_rss(uses);
    figures.processes_dashboard = breakdown(uses);
  }

  double before = total_cpu(tree_use(pid));
  std::this_thread::sleep_for(kIdleSpan);
  figures.idle_cpu_dashboard = total_cpu(tree_use(pid)) - before;

  // Taken just before the click, so that a later rise shows the page reacted. The bare window
  // never calls docker, so its flag stays false, and main warns only about harvoke.
  const int calls_before = scene.docker_calls();
  click_first_tile(scene);
  const auto opened = Clock::now();
  std::this_thread::sleep_until(opened + kMemoryAt);
  figures.project_opened = scene.docker_calls() > calls_before;
  const auto uses = tree_use(pid);
  figures.memory_project = total_rss(uses);
  figures.processes_project = breakdown(uses);
  // The same snapshot serves as memory reading and as the start of the idle span.
  before = total_cpu(uses);
  std::this_thread::sleep_for(kIdleSpan);
  figures.idle_cpu_project = total_cpu(tree_use(pid)) - before;

  kill_tree(child);
  return figures;
}

// Divides harvoke's figure by the bare window's and compares it with the goal: 300 MB beside 200
// MB is 1.50x, which is OVER a goal of 1.2x. The blanks after OVER keep the columns aligned.
void print_row(const char* what, double harvoke, double bare, const char* unit, double goal) {
  const double ratio = bare > 0 ? harvoke / bare : 0;
  std::printf("%-44s %9.2f %-2s %9.2f %-2s %6.2fx   %s %.1fx\n", what, harvoke, unit, bare, unit, ratio,
              ratio <= goal ? "within" : "OVER  ", goal);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string harvoke = argc > 1 ? argv[1] : HARVOKE_PROGRAM;
  const std::string bare = argc > 2 ? argv[2] : BARE_WINDOW_PROGRAM;
  try {
    Figures ours;
    Figures theirs;
    {
      // Each program gets a scene of its own, and the block ends the first one before the second
      // starts, so the two never share a display, a data folder or a docker log.
      Scene scene;
      std::printf("measuring %s ...\n", harvoke.c_str());
      // Flushed because the measurement that follows takes more than a minute.
      std::fflush(stdout);
      ours = measure(scene, harvoke);
    }
    {
      Scene scene;
      std::printf("measuring %s ...\n", bare.c_str());
      std::fflush(stdout);
      theirs = measure(scene, bare);
    }
    std::printf("\n%-44s %12s %12s %8s\n", "window cost, 20 projects", "harvoke", "bare window", "ratio");
    print_row("resident memory 10 s after start (dashboard)", ours.memory_dashboard, theirs.memory_dashboard, "MB",
              1.2);
    print_row("resident memory 10 s after opening a project", ours.memory_project, theirs.memory_project, "MB", 1.2);
    print_row("CPU from start until idle", ours.startup_cpu, theirs.startup_cpu, "s", 2.0);
    print_row("CPU over 30 idle seconds (dashboard)", ours.idle_cpu_dashboard, theirs.idle_cpu_dashboard, "s", 2.0);
    print_row("CPU over 30 idle seconds (project page)", ours.idle_cpu_project, theirs.idle_cpu_project, "s", 2.0);
    std::printf("\nidle after: harvoke %.1f s%s, bare window %.1f s%s\n", ours.startup_seconds,
                ours.became_idle ? "" : " (never idle: cut off)", theirs.startup_seconds,
                theirs.became_idle ? "" : " (never idle: cut off)");
    std::printf("resident memory and CPU so far, by process:\n");
    std::printf("  harvoke, dashboard: %s\n", ours.processes_dashboard.c_str());
    std::printf("  harvoke, project page: %s\n", ours.processes_project.c_str());
    std::printf("  bare window: %s\n", theirs.processes_dashboard.c_str());
    // Only a warning: the exit code stays 0 here, as it does for a row that is OVER.
    if (!ours.project_opened) std::printf("WARNING: the click did not open a project page in harvoke\n");
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "window_cost: %s\n", error.what());
    return 1;
  }
}
