#include "expose.h"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "install_log.h"
#include "process.h"
#include "support/brew_locations.h"
#include "support/error_of.h"
#include "support/fake_tools.h"
#include "support/fake_tunnel.h"
#include "support/temp_dir.h"
#include "text.h"
#include "tunnels.h"

namespace harvoke::expose {
namespace {

using install_log::InstallLog;
using line_channel::LineChannel;
using testing::Args;
using tunnels::TunnelStore;

const std::string kTimedOut =
    "Timed out waiting for tunnel URL from cloudflared. Check your network connection and try again.";
const std::string kReturningAnyway =
    "[expose] Tunnel URL received but connection registration timed out; returning URL anyway";

bool logged(const std::string& line) {
  const auto lines = InstallLog::tail(500);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The id of a process that has ended and been reaped.
uint32_t dead_pid() {
  const auto child = process::spawn_pumped({"/bin/true", {}, {}}, [](process::Stream, std::string_view) {});
  child.wait();
  return static_cast<uint32_t>(child.pid());
}

TEST(FindTunnelUrl, TakesTheFirstAddressUpToTheLastDomainOfItsRun) {
  const struct {
    std::string line;
    std::optional<std::string> url;
  } cases[] = {
      {"INF |  https://calm-river.trycloudflare.com  |", "https://calm-river.trycloudflare.com"},
      {R"(url="https://a.trycloudflare.com" next='x')", "https://a.trycloudflare.com"},
      {"https://a.trycloudflare.com/x.trycloudflare.comtail", "https://a.trycloudflare.com/x.trycloudflare.com"},
      {"see https://x.example.com|https://b.trycloudflare.com", "https://b.trycloudflare.com"},
      {"https://a.trycloudflare.com https://b.trycloudflare.com", "https://a.trycloudflare.com"},
      {"https://.trycloudflare.com", std::nullopt},
      {"http://a.trycloudflare.com", std::nullopt},
      {"https://a.trycloudflare.org", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_tunnel_url(c.line), c.url) << c.line;
}

class WaitForTunnelUrlTest : public ::testing::Test {
 protected:
  testing::TempHome home_;
};

TEST_F(WaitForTunnelUrlTest, SucceedsOnceAddressAndRegistrationHaveBothBeenSeen) {
  // The output never ends: a wait that missed its success line would run into the deadline and
  // log the "returning URL anyway" line.
  const struct {
    std::vector<std::string> lines;
    std::string url;
  } cases[] = {
      {{"INF https://a.trycloudflare.com", "INF Registered tunnel connection connIndex=0"}, "https://a.trycloudflare.com"},
      {{"INF Registered tunnel connection connIndex=0", "INF https://a.trycloudflare.com"}, "https://a.trycloudflare.com"},
      {{"https://a.trycloudflare.com Registered tunnel connection"}, "https://a.trycloudflare.com"},
      {{"https://a.trycloudflare.com", "https://b.trycloudflare.com", "Registered tunnel connection"},
       "https://a.trycloudflare.com"},
  };
  for (const auto& c : cases) {
    InstallLog::clear();
    LineChannel lines;
    for (const auto& line : c.lines) lines.send(line);
    EXPECT_EQ(ExposeManager::wait_for_tunnel_url(lines, {std::chrono::seconds(2), std::chrono::milliseconds(10)}),
              c.url);
    EXPECT_FALSE(logged(kReturningAnyway)) << c.lines.front();
    // The reader has left: further output is dropped, not kept for nobody.
    EXPECT_FALSE(lines.send("later"));
  }
}

TEST_F(WaitForTunnelUrlTest, AnAddressWithoutRegistrationIsReturnedAnywayAtTheDeadlineOrTheEnd) {
  for (const bool output_ends : {false, true}) {
    InstallLog::clear();
    LineChannel lines;
    lines.send("INF https://a.trycloudflare.com");
    if (output_ends) lines.close_sending();
    // Ended output must not wait for the deadline.
    const auto deadline = output_ends ? std::chrono::milliseconds(std::chrono::hours(1)) : std::chrono::milliseconds(50);
    EXPECT_EQ(ExposeManager::wait_for_tunnel_url(lines, {deadline, std::chrono::milliseconds(10)}),
              "https://a.trycloudflare.com");
    EXPECT_TRUE(logged(kReturningAnyway));
  }
}

TEST_F(WaitForTunnelUrlTest, NoAddressByTheDeadlineOrTheEndIsTheTimeoutError) {
  for (const bool output_ends : {false, true}) {
    LineChannel lines;
    lines.send("INF Registered tunnel connection");
    if (output_ends) lines.close_sending();
    const auto deadline = output_ends ? std::chrono::milliseconds(std::chrono::hours(1)) : std::chrono::milliseconds(50);
    EXPECT_EQ(testing::error_of([&] { ExposeManager::wait_for_tunnel_url(lines, {deadline, std::chrono::milliseconds(10)}); }),
              kTimedOut);
  }
}

// A fake docker whose app container runs with port 8080 published on 32768, and a fake kill;
// cloudflared is a script installed per test. Every tunnel process started is killed at the end.
class ExposeTest : public ::testing::Test {
 protected:
  ExposeTest() {
    fakes_.install("docker");
    fakes_.install("kill");
    fakes_.on("docker", {"inspect", "-f", "{{.State.Running}}"}, {.out = "true\n"});
    fakes_.on("docker", {"port", "harvoke-shop-app", "8080"}, {.out = "0.0.0.0:32768\n"});
    project_.id = "0b7c6a4e-5d1f-4c33-9f0e-2a8d7b1c9e10";
    project_.name = "Shop";
    project_.path = folder_.write("shop/artisan", "").parent_path().string();
    project_.domain = "shop.test";
    project_.use_hosts = false;
  }
  ~ExposeTest() override {
    for (const auto pid : started_pids()) ::kill(static_cast<pid_t>(pid), SIGKILL);
  }

  // cloudflared as a script that notes its arguments and process id, then runs `body`.
  void install_cloudflared(const std::string& body) {
    const auto path = fakes_.bin_dir() / "cloudflared";
    const std::string notes = folder_.path().string();
    folder_.write("cloudflared.sh", testing::cloudflared_script("printf '%s\\n' \"$@\" > '" + notes +
                                                                    "/args'\necho $$ >> '" + notes + "/pids'",
                                                                body));
    std::filesystem::copy_file(folder_.path() / "cloudflared.sh", path);
    ::chmod(path.c_str(), 0755);
  }
  std::vector<std::string> cloudflared_args() const {
    return text_lines(testing::read_file(folder_.path() / "args"));
  }
  std::vector<uint32_t> started_pids() const {
    std::vector<uint32_t> pids;
    for (const auto& line : text_lines(testing::read_file(folder_.path() / "pids"))) pids.push_back(std::stoul(line));
    return pids;
  }
  // The APP_URL given to the last re-created app container.
  std::string applied_app_url() const {
    std::string url = "(app never re-created)";
    for (const auto& args : fakes_.args("docker")) {
      const auto name = std::find(args.begin(), args.end(), "--name");
      if (args[0] != "run" || name == args.end() || name + 1 == args.end() || name[1] != "harvoke-shop-app") continue;
      for (const auto& arg : args) {
        if (arg.starts_with("APP_URL=")) url = arg.substr(8);
      }
    }
    return url;
  }
  // Waits (a few seconds at most) until the tunnel's log file holds `line`.
  bool wait_until_logged(const std::string& line) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      const auto log = TunnelStore::log_path(project_.id);
      if (std::filesystem::exists(log) && testing::read_file(log).find(line + "\n") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Stop's signal really reaches the tunnel.
  void use_real_kill() const {
    std::filesystem::remove(fakes_.bin_dir() / "kill");
    std::filesystem::create_symlink("/bin/kill", fakes_.bin_dir() / "kill");
  }
  // Whether the tunnel ends within a few seconds (a stand-in hears the signal between sleeps).
  // An ended process whose parent has not reaped it yet has no command line: it counts as ended.
  static bool ends_soon(uint32_t pid) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (TunnelStore::is_tunnel_running(pid)) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  models::ExposeResult expose(const TunnelWaitLimits& limits = {}) {
    return ExposeManager::expose(project_, {"secret", 30}, limits);
  }

  static std::vector<std::string> text_lines(const std::string& content) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end = content.find('\n'); end != std::string::npos; end = content.find('\n', start)) {
      lines.push_back(content.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }

  testing::TempHome home_;
  testing::ScopedBrewLocations no_brew_;
  testing::FakeTools fakes_;
  testing::TempDir folder_;
  models::Project project_;
};

TEST_F(ExposeTest, StartsATunnelRecordsItAndAppliesItsAddressWhileItsOutputIsStillRead) {
  install_cloudflared(
      "printf '%s\\n' 'INF Requesting new quick Tunnel' '|  https://calm-river.trycloudflare.com  |' >&2\n"
      "printf 'INF Registered tunnel connection connIndex=0\\n' >&2\n"
      "/bin/sleep 0.1; printf 'INF later one\\n' >&2; /bin/sleep 0.1; printf 'INF later two\\n' >&2\n" +
      std::string(testing::kLiveOn));
  // The log of an earlier tunnel of the project is not read again.
  folder_.write(TunnelStore::log_path(project_.id), "https://old.trycloudflare.com Registered tunnel connection\n");

  const auto result = expose();
  EXPECT_EQ(result.url, "https://calm-river.trycloudflare.com");
  EXPECT_EQ(result.password, std::nullopt);
  EXPECT_EQ(result.expires_at, std::nullopt);
  EXPECT_EQ(result.provider, "cloudflared");

  EXPECT_EQ(cloudflared_args(), (std::vector<std::string>{"tunnel", "--no-autoupdate", "--protocol", "http2",
                                                          "--http-host-header", "shop.test", "--url",
                                                          "http://127.0.0.1:32768"}));
  const auto pid = started_pids().at(0);
  EXPECT_EQ(TunnelStore::record(project_.id), (tunnels::TunnelRecord{pid, result.url}));
  EXPECT_EQ(applied_app_url(), result.url);
  const auto log = InstallLog::tail(500);
  const auto at = [&](const std::string& line) { return std::find(log.begin(), log.end(), line) - log.begin(); };
  EXPECT_LT(at("[expose] Starting cloudflared \u2192 http://127.0.0.1:32768"),
            at("[cloudflared] INF Registered tunnel connection connIndex=0"));
  EXPECT_LT(at("[cloudflared] INF Registered tunnel connection connIndex=0"),
            at("[expose] Tunnel ready: https://calm-river.trycloudflare.com (pid " + std::to_string(pid) + ")"));
  EXPECT_LT(at("[expose] Tunnel ready: https://calm-river.trycloudflare.com (pid " + std::to_string(pid) + ")"),
            static_cast<long>(log.size()));

  // cloudflared keeps logging after the address came, into its own log file.
  EXPECT_TRUE(wait_until_logged("INF later two"));
  EXPECT_NE(testing::read_file(TunnelStore::log_path(project_.id)).find("INF later one\n"), std::string::npos);
  EXPECT_TRUE(TunnelStore::is_tunnel_running(pid));
}

TEST_F(ExposeTest, ATunnelOutlivesTheProgramThatStartedItAndIsFoundAgain) {
  // The tunnel goes on writing output after the program that started it has ended.
  install_cloudflared(
      "printf '%s\\n' 'https://calm-river.trycloudflare.com' 'Registered tunnel connection' >&2\n"
      "n=0; while :; do n=$((n+1)); echo \"INF tick $n\" >&2; /bin/sleep 0.02; done");
  const auto started = process::run({HARVOKE_TUNNEL_STARTER, {project_.id, project_.domain, project_.path}, {}});
  ASSERT_TRUE(started.success()) << started.stderr_text();
  EXPECT_EQ(started.stdout_text(), "https://calm-river.trycloudflare.com");

  const auto pid = started_pids().at(0);
  const auto ticks = [&] { return text::split_lines(testing::read_file(TunnelStore::log_path(project_.id))).size(); };
  const auto seen = ticks();
  EXPECT_TRUE(wait_until_logged("INF tick " + std::to_string(seen + 5)));
  EXPECT_TRUE(TunnelStore::is_tunnel_running(pid));

  // The next start finds it again.
  TunnelStore::cleanup_stale();
  EXPECT_EQ(TunnelStore::record(project_.id), (tunnels::TunnelRecord{pid, "https://calm-river.trycloudflare.com"}));
  const auto status = ExposeManager::status(project_);
  EXPECT_TRUE(status.active);
  EXPECT_EQ(status.url, "https://calm-river.trycloudflare.com");
}

TEST_F(ExposeTest, OutputOnlyOnStandardOutputWorksToo) {
  install_cloudflared(
      "printf '%s\\n' 'https://out.trycloudflare.com' 'Registered tunnel connection'\n" +
      std::string(testing::kLiveOn));
  EXPECT_EQ(expose().url, "https://out.trycloudflare.com");
  EXPECT_TRUE(logged("[cloudflared] https://out.trycloudflare.com"));
}

TEST_F(ExposeTest, AnAddressWithoutRegistrationStartsTheTunnelWithTheLogLine) {
  install_cloudflared("printf 'https://slow.trycloudflare.com\\n' >&2\n" + std::string(testing::kLiveOn));
  EXPECT_EQ(expose({std::chrono::milliseconds(100), std::chrono::milliseconds(10)}).url, "https://slow.trycloudflare.com");
  EXPECT_TRUE(logged(kReturningAnyway));
  EXPECT_EQ(TunnelStore::record(project_.id)->url, "https://slow.trycloudflare.com");
}

TEST_F(ExposeTest, NoAddressInTimeKillsTheProcessAndLogsTheFailure) {
  install_cloudflared("printf 'INF Requesting new quick Tunnel\\n' >&2\n" + std::string(testing::kLiveOn));
  EXPECT_EQ(testing::error_of([&] { expose({std::chrono::milliseconds(100), std::chrono::milliseconds(10)}); }),
            kTimedOut);
  EXPECT_TRUE(logged("[expose] Failed: " + kTimedOut));
  EXPECT_FALSE(TunnelStore::is_pid_running(started_pids().at(0)));
  EXPECT_EQ(TunnelStore::record(project_.id), std::nullopt);
}

TEST_F(ExposeTest, AProcessGoneOnceTheAddressCameIsNeitherRecordedNorApplied) {
  // The address comes from the main process, which ends; a helper holding the pipes announces
  // the registration a little later.
  install_cloudflared(
      "( /bin/sleep 0.3; printf 'Registered tunnel connection\\n' >&2 ) &\n"
      "printf 'https://gone.trycloudflare.com\\n' >&2\nexit 0");
  EXPECT_EQ(testing::error_of([&] { expose(); }), "cloudflared exited before the tunnel became reachable");
  EXPECT_EQ(TunnelStore::record(project_.id), std::nullopt);
  EXPECT_NE(applied_app_url(), "https://gone.trycloudflare.com");
}

TEST_F(ExposeTest, ATunnelWhoseRecordCannotBeWrittenIsEnded) {
  install_cloudflared("printf '%s\\n' 'https://lost.trycloudflare.com' 'Registered tunnel connection' >&2\n" +
                      std::string(testing::kLiveOn));
  std::filesystem::create_directories(TunnelStore::path());  // no file can be written there

  EXPECT_FALSE(testing::error_of([&] { expose(); }).empty());
  // The record is written before the address is awaited, so the process may be ended before it
  // noted its pid; one that did must be gone.
  for (const auto pid : started_pids()) EXPECT_FALSE(TunnelStore::is_pid_running(pid));
  EXPECT_EQ(TunnelStore::record(project_.id), std::nullopt);
}

// Two shares of one project at once (two windows, or the window and the MCP server): one
// tunnel, recorded with the pid of the process whose address was recorded, and Stop ends it.
TEST_F(ExposeTest, SharingAProjectTwiceAtOnceStartsOneTunnelThatStopEnds) {
  // The address names the process that printed it; the registration comes a little later, so
  // the two starts overlap.
  install_cloudflared(
      "printf 'INF |  https://tunnel-%s.trycloudflare.com  |\\n' $$ >&2\n/bin/sleep 0.3\n"
      "printf 'INF Registered tunnel connection connIndex=0\\n' >&2\n" + std::string(testing::kLiveOn));
  use_real_kill();

  for (const bool other_program : {false, true}) {
    SCOPED_TRACE(other_program ? "a thread and another program" : "two threads");
    std::filesystem::remove(folder_.path() / "pids");
    std::string first_url;
    std::string second_url;
    // A failed start shows as its message in place of the address.
    const auto share = [&](std::string& url) {
      try {
        url = expose().url;
      } catch (const Error& error) {
        url = error.message();
      }
    };
    std::thread first([&] { share(first_url); });
    std::thread second([&] {
      if (!other_program) return share(second_url);
      const auto started = process::run({HARVOKE_TUNNEL_STARTER, {project_.id, project_.domain, project_.path}, {}});
      second_url = started.success() ? started.stdout_text() : started.stderr_text();
    });
    first.join();
    second.join();

    ASSERT_EQ(started_pids().size(), 1u);
    const auto pid = started_pids().front();
    const std::string url = "https://tunnel-" + std::to_string(pid) + ".trycloudflare.com";
    EXPECT_EQ(first_url, url);
    EXPECT_EQ(second_url, url);
    EXPECT_EQ(TunnelStore::record(project_.id), (tunnels::TunnelRecord{pid, url}));

    ExposeManager::stop(project_);
    EXPECT_TRUE(ends_soon(pid));
    EXPECT_EQ(TunnelStore::record(project_.id), std::nullopt);
  }
}

TEST_F(ExposeTest, StopDuringAStartEndsTheTunnelThatStartBrings) {
  install_cloudflared(
      "printf 'https://starting.trycloudflare.com\\n' >&2\n/bin/sleep 0.3\n"
      "printf 'Registered tunnel connection\\n' >&2\n" + std::string(testing::kLiveOn));
  use_real_kill();

  std::string failure;
  std::thread start([&] { failure = testing::error_of([&] { expose(); }); });
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!std::filesystem::exists(folder_.path() / "pids") && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ExposeManager::stop(project_);
  start.join();
  EXPECT_EQ(failure, "(no error)");

  EXPECT_TRUE(ends_soon(started_pids().at(0)));
  EXPECT_EQ(TunnelStore::record(project_.id), std::nullopt);
}

// The program that shares ends (its window closed) while cloudflared has not announced an
// address yet: the tunnel is recorded already, so Stop or the next start-up ends it, and nothing
// is left serving the app without a record.
TEST_F(ExposeTest, ATunnelWhoseShareEndedWithItsProgramIsEndedByStopOrTheNextStartUp) {
  install_cloudflared("printf 'INF Requesting new quick Tunnel\\n' >&2\n" + std::string(testing::kLiveOn));
  use_real_kill();
  const std::function<void()> enders[] = {[&] { ExposeManager::stop(project_); },
                                          [] { ExposeManager::end_abandoned_tunnels(); }};
  for (const auto& end : enders) {
    std::filesystem::remove(folder_.path() / "pids");
    std::filesystem::remove(TunnelStore::log_path(project_.id));
    const auto starter = process::spawn_to_file(
        {HARVOKE_TUNNEL_STARTER, {project_.id, project_.domain, project_.path}, {}}, folder_.path() / "starter.out");
    // cloudflared runs under its name once it writes its first line; its record comes at once.
    ASSERT_TRUE(wait_until_logged("INF Requesting new quick Tunnel"));
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!TunnelStore::record(project_.id) && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(TunnelStore::record(project_.id), (tunnels::TunnelRecord{started_pids().at(0), ""}));
    const auto pid = started_pids().at(0);
    EXPECT_FALSE(ExposeManager::status(project_).active);
    // While the share still waits, start-up clean-up of another program leaves its tunnel alone.
    ExposeManager::end_abandoned_tunnels();
    EXPECT_TRUE(TunnelStore::is_tunnel_running(pid));

    starter.kill();
    starter.wait();
    EXPECT_TRUE(TunnelStore::is_tunnel_running(pid));
    end();
    EXPECT_TRUE(ends_soon(pid));
    EXPECT_EQ(TunnelStore::record(project_.id), std::nullopt);
  }
}

TEST_F(ExposeTest, ALiveRecordIsAnsweredAndReappliedWithoutStartingAnything) {
  // No cloudflared on PATH: anything started would fail.
  const testing::LiveTunnelProcess tunnel;
  TunnelStore::save(project_.id, {tunnel.pid(), "https://live.trycloudflare.com"});
  const auto result = expose();
  EXPECT_EQ(result.url, "https://live.trycloudflare.com");
  EXPECT_EQ(result.provider, "cloudflared");
  EXPECT_EQ(applied_app_url(), "https://live.trycloudflare.com");
  EXPECT_TRUE(fakes_.args("kill").empty());
  EXPECT_TRUE(ExposeManager::status(project_).active);
}

TEST_F(ExposeTest, ARecordOfAGoneOrReusedProcessIsNoTunnel) {
  // The recorded id belongs to a program that is not cloudflared (this test), or to nothing.
  for (const uint32_t pid : {static_cast<uint32_t>(::getpid()), dead_pid()}) {
    SCOPED_TRACE(pid);
    fakes_.clear_calls();
    TunnelStore::save(project_.id, {pid, "https://old.trycloudflare.com"});
    const auto status = ExposeManager::status(project_);
    EXPECT_FALSE(status.active);
    EXPECT_EQ(status.url, std::nullopt);
    EXPECT_EQ(status.provider, std::nullopt);

    // The start clears the record and goes on to start a tunnel of its own.
    EXPECT_EQ(testing::error_of([&] { expose(); }), "cloudflared not installed");
    EXPECT_EQ(TunnelStore::record(project_.id), std::nullopt);
    EXPECT_NE(applied_app_url(), "https://old.trycloudflare.com");
  }
}

TEST_F(ExposeTest, StopSignalsOnlyARecordedCloudflaredAndAlwaysSucceeds) {
  ExposeManager::stop(project_);  // no record: nothing to signal, no store written
  EXPECT_FALSE(std::filesystem::exists(TunnelStore::path()));

  // A live id that now belongs to another program (this test) is never signalled.
  TunnelStore::save(project_.id, {static_cast<uint32_t>(::getpid()), "https://reused.trycloudflare.com"});
  ExposeManager::stop(project_);
  EXPECT_EQ(TunnelStore::record(project_.id), std::nullopt);
  EXPECT_TRUE(fakes_.args("kill").empty());

  const testing::LiveTunnelProcess tunnel;
  TunnelStore::save(project_.id, {tunnel.pid(), "https://live.trycloudflare.com"});
  ExposeManager::stop(project_);
  EXPECT_EQ(fakes_.args("kill"), (std::vector<Args>{{"-TERM", std::to_string(tunnel.pid())}}));
  EXPECT_EQ(TunnelStore::record(project_.id), std::nullopt);
}

// Each test owns its fake programs (and so the whole PATH).
class InstallCloudflaredTest : public ::testing::Test {
 protected:
  testing::TempHome home_;
  testing::ScopedBrewLocations no_brew_;
};

TEST_F(InstallCloudflaredTest, AFoundProgramIsAnsweredWithoutHomebrew) {
  testing::FakeTools fakes({"brew"});
  const auto path = fakes.install("cloudflared");
  EXPECT_EQ(ExposeManager::install_cloudflared(), path.string());
  EXPECT_TRUE(fakes.args("brew").empty());
}

// Without Homebrew, each system says where cloudflared comes from.
#ifdef __APPLE__
const std::string kNoInstaller = "Homebrew is required to install cloudflared. Set up Homebrew in Harvoke first.";
#else
const std::string kNoInstaller = "cloudflared is not installed. Put the cloudflared program on PATH, then try again.";
#endif

TEST_F(InstallCloudflaredTest, FailuresNameWhatWentWrong) {
  const struct {
    std::optional<testing::FakeReply> brew;  // none: no Homebrew
    std::string error;
  } cases[] = {
      {std::nullopt, kNoInstaller},
      {testing::FakeReply{.out = "  ==> Fetching\n", .err = "  Error: no bottle\n", .exit_code = 1},
       "brew install cloudflared failed: Error: no bottle\n==> Fetching"},
      {testing::FakeReply{.out = " \n", .err = "  Error: no bottle\n", .exit_code = 1},
       "brew install cloudflared failed: Error: no bottle"},
      {testing::FakeReply{}, "cloudflared installed but binary not found in PATH"},
  };
  for (const auto& c : cases) {
    testing::FakeTools fakes;
    if (c.brew) {
      fakes.install("brew");
      fakes.on("brew", {"install", "cloudflared"}, *c.brew);
    }
    EXPECT_EQ(testing::error_of([] { ExposeManager::install_cloudflared(); }), c.error);
    if (c.brew) {
      EXPECT_EQ(fakes.args("brew"), (std::vector<Args>{{"install", "cloudflared"}}));
    }
  }
}

TEST_F(InstallCloudflaredTest, ABrewThatCannotRunIsReported) {
  const testing::FakeTools nothing_on_path;
  testing::TempDir folder;
  const auto brew = folder.write("bin/brew", "not a program");
  const testing::ScopedBrewLocations brew_here({brew});
  EXPECT_EQ(testing::error_of([] { ExposeManager::install_cloudflared(); }), "Failed to run brew install cloudflared");
}

}  // namespace
}  // namespace harvoke::expose
