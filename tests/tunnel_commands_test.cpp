/*
 * Checks the commands that share a project through a cloudflared tunnel, from the command call
 * down to the stored project row and the tunnel record. A shell script stands in for cloudflared
 * and notes its process id, so the tests can count starts and end leftovers. The row and the
 * record are kept apart, and the tests set them to agree or disagree before a call, then read both
 * back. Storing the row with an old update time first is what makes a later write visible.
 */
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "commands/lasting_work.h"
#include "process.h"
#include "support/command_fixture.h"
#include "support/fake_tools.h"
#include "support/fake_tunnel.h"
#include "text.h"
#include "tunnels.h"

namespace harvoke {
namespace {

using tunnels::TunnelStore;

const std::string kTunnelUrl = "https://calm-river.trycloudflare.com";

// The id of a process that has ended and been reaped.
uint32_t dead_pid() {
  // The wait has to come before the id is handed out: until a child is reaped, its id still names
  // a process.
  const auto child = process::spawn_pumped({"/bin/true", {}, {}}, [](process::Stream, std::string_view) {});
  child.wait();
  return static_cast<uint32_t>(child.pid());
}

// The app runs, published on port 32768. cloudflared, when installed, is a script that notes
// its process id; every process it started is killed at the end.
class TunnelCommandsTest : public testing::CommandTest {
 protected:
  // The fake kill records its calls, which lets the stop test prove that none was made.
  TunnelCommandsTest() {
    fakes().install("kill");
    fakes().on("docker", {"inspect", "-f", "{{.State.Running}}"}, {.out = "true\n"});
    fakes().on("docker", {"port", "harvoke-shop-app", "8080"}, {.out = "0.0.0.0:32768\n"});
  }
  // Calls the system's kill directly, since the fake one would end nothing. Blank lines are
  // skipped because std::stol throws on them, and an exception leaving a destructor ends the whole
  // test program.
  ~TunnelCommandsTest() override {
    for (const auto& line : text::split_lines(read_pids())) {
      if (!line.empty()) ::kill(static_cast<pid_t>(std::stol(line)), SIGKILL);
    }
  }

  // In the script, $$ is the shell's own process id. It is appended, so each start adds a line for
  // tunnels_started to count and the destructor to kill. The copy fails if the target already
  // exists, so install once per set of fakes.
  void install_cloudflared(const std::string& body) {
    const auto script =
        folder_.write("cloudflared.sh", testing::cloudflared_script("echo $$ >> '" + pids_file().string() + "'", body));
    const auto path = fakes().bin_dir() / "cloudflared";
    std::filesystem::copy_file(script, path);
    ::chmod(path.c_str(), 0755);
  }
  // A tunnel that announces its address and registration at once, then lives on.
  void install_working_cloudflared() {
    // The shell's printf repeats its format for each argument, so this writes two lines, both to
    // standard error.
    install_cloudflared("printf '%s\\n' 'INF |  " + kTunnelUrl + "  |' 'INF Registered tunnel connection' >&2\n" +
                        std::string(testing::kLiveOn));
  }
  std::filesystem::path pids_file() const { return folder_.path() / "pids"; }
  // Before the first start there is no file, which reads as empty text instead of failing.
  std::string read_pids() const {
    return std::filesystem::exists(pids_file()) ? testing::read_file(pids_file()) : std::string();
  }
  size_t tunnels_started() const { return text::split_lines(read_pids()).size(); }

  // Changes shop_ along with the stored row, so a test can later compare the two to show that
  // nothing was written.
  void mark_exposed(const std::string& url) {
    shop_.exposed = true;
    shop_.expose_url = url;
    store(shop_);
  }
};

TEST_F(TunnelCommandsTest, StatusWritesTheRowOnlyWhenTheTunnelStoreDisagrees) {
  const testing::LiveTunnelProcess tunnel;
  const auto live_pid = tunnel.pid();
  struct Case {
    std::string name;
    bool row_exposed;
    std::optional<tunnels::TunnelRecord> record;
    bool active;  // in the answer, and as the row ends up
    bool written;
  };
  // The last case has a live process under the recorded id, but it is this test and not
  // cloudflared, so the row must be cleared just as for a dead tunnel.
  const std::vector<Case> cases = {
      {"the tunnel died", true, tunnels::TunnelRecord{dead_pid(), kTunnelUrl}, false, true},
      {"the record is gone", true, std::nullopt, false, true},
      {"no tunnel, none noted", false, std::nullopt, false, false},
      {"a dead tunnel never noted", false, tunnels::TunnelRecord{dead_pid(), kTunnelUrl}, false, false},
      {"a live tunnel not yet noted", false, tunnels::TunnelRecord{live_pid, kTunnelUrl}, true, true},
      {"a live tunnel noted", true, tunnels::TunnelRecord{live_pid, kTunnelUrl}, true, false},
      {"the id now runs another program", true, tunnels::TunnelRecord{static_cast<uint32_t>(::getpid()), kTunnelUrl},
       false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shop_.exposed = c.row_exposed;
    shop_.expose_url = c.row_exposed ? std::optional<std::string>(kTunnelUrl) : std::nullopt;
    shop_.updated_at = kLongAgo;
    store(shop_);
    // The cases share one project id, so a record left by the case before would spoil those that
    // expect none.
    TunnelStore::clear(shop_.id);
    if (c.record) TunnelStore::save(shop_.id, *c.record);

    const auto answer = call("get_expose_status", {{"id", shop_.id}});
    ASSERT_TRUE(answer && answer->ok) << answer->value;
    EXPECT_EQ(answer->value["active"], c.active);
    EXPECT_EQ(answer->value["url"], c.active ? Json(kTunnelUrl) : Json(nullptr));
    EXPECT_EQ(answer->value["provider"], c.active ? Json("cloudflared") : Json(nullptr));
    // No cloudflared is installed in this test, yet a running tunnel still counts as active: the
    // two answers do not depend on each other.
    EXPECT_EQ(answer->value["cloudflared_installed"], false);

    const auto row = stored_shop();
    EXPECT_EQ(row.exposed, c.active);
    EXPECT_EQ(row.expose_url, c.active ? std::optional<std::string>(kTunnelUrl) : std::nullopt);
    // Writing shows as a changed time. For "the tunnel died" the row said exposed and the answer
    // is false, so it changes; for "a live tunnel noted" both agree and the old time stays.
    EXPECT_EQ(row.updated_at != kLongAgo, c.written);
    EXPECT_EQ(row.url, shop_.url);
  }
}

TEST_F(TunnelCommandsTest, ExposeStoresTheTunnelAndIgnoresTheOptions) {
  install_working_cloudflared();
  const std::vector<Json> options = {
      Json::object(),
      Json::parse(R"({"password": "secret", "timeout_minutes": 30})"),
      {{"expires", "never"}},
      Json::parse("[null, 30]"),
  };
  for (const auto& given : options) {
    SCOPED_TRACE(given.dump());
    // Puts the row back as it was before sharing while the tunnel and its record stay, so from the
    // second round on the row must be filled in from the live tunnel.
    store(shop_);
    EXPECT_EQ(outcome("expose_environment", {{"id", shop_.id}, {"options", given}}),
              R"(ok: {"url":")" + kTunnelUrl + R"(","password":null,"expires_at":null,"provider":"cloudflared"})");
    const auto row = stored_shop();
    EXPECT_TRUE(row.exposed);
    EXPECT_EQ(row.expose_url, kTunnelUrl);
    EXPECT_NE(row.updated_at, kLongAgo);
  }
  // Later calls answered the live tunnel.
  EXPECT_EQ(tunnels_started(), 1u);
  EXPECT_EQ(TunnelStore::record(shop_.id)->url, kTunnelUrl);
}

// Closing the window while a share waits for its address would cut it off: the window asks
// first until the share has stored its tunnel.
TEST_F(TunnelCommandsTest, AShareCountsAsLastingWorkUntilItsTunnelIsStored) {
  // A future from std::async waits in its destructor, and locals are destroyed in reverse order,
  // so this one must be declared before the gate.
  std::future<std::string> shared;
  // After the share, so a failing test lets cloudflared go before it waits for the share.
  testing::FakeGate address;
  // The script stays at flock until the gate is released, so it has started but not yet printed
  // its address.
  install_cloudflared("/usr/bin/flock -s '" + address.path().string() + "' true\n" +
                      "printf '%s\\n' 'INF |  " + kTunnelUrl + "  |' 'INF Registered tunnel connection' >&2\n" +
                      std::string(testing::kLiveOn));
  shared = std::async(std::launch::async, [&] {
    return outcome("expose_environment", {{"id", shop_.id}, {"options", Json::object()}});
  });
  // The time limit turns a script that never starts into a failed assertion instead of a test that
  // hangs.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (tunnels_started() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(tunnels_started(), 1u);
  EXPECT_TRUE(commands::lasting_work::any());

  address.release();
  // Getting the result waits for the command to end, so the checks below see its final state.
  EXPECT_TRUE(shared.get().starts_with("ok: "));
  EXPECT_TRUE(stored_shop().exposed);
  EXPECT_FALSE(commands::lasting_work::any());
}

TEST_F(TunnelCommandsTest, AFailedExposeWritesNothing) {
  const std::string old_url = "https://old.trycloudflare.com";
  // The row starts out exposed under another address, so a failed start that cleared or replaced
  // it would show.
  mark_exposed(old_url);
  // Output that ends without an address fails the start at once.
  install_cloudflared("printf 'ERR no network\\n' >&2\nexit 1");
  EXPECT_EQ(outcome("expose_environment", {{"id", shop_.id}, {"options", Json::object()}}),
            "error: Timed out waiting for tunnel URL from cloudflared. Check your network connection and try again.");
  // Comparing the whole row as JSON also covers the update time.
  EXPECT_EQ(Json(stored_shop()), Json(shop_));

  fresh_fakes();  // no cloudflared at all
  EXPECT_EQ(outcome("expose_environment", {{"id", shop_.id}, {"options", Json::object()}}),
            "error: cloudflared not installed");
  EXPECT_EQ(Json(stored_shop()), Json(shop_));
}

TEST_F(TunnelCommandsTest, StopClearsTheRowWhetherOrNotATunnelRan) {
  // A recorded id that now belongs to another program (this test) is dropped, never signalled.
  mark_exposed(kTunnelUrl);
  TunnelStore::save(shop_.id, {static_cast<uint32_t>(::getpid()), kTunnelUrl});
  // The first round drops the record, so the second finds none. Storing shop_ again makes the row
  // exposed for both.
  for (const char* when : {"with a record", "without one"}) {
    SCOPED_TRACE(when);
    store(shop_);
    EXPECT_EQ(outcome("stop_expose", {{"id", shop_.id}}), "ok: null");
    const auto row = stored_shop();
    EXPECT_FALSE(row.exposed);
    EXPECT_EQ(row.expose_url, std::nullopt);
    EXPECT_NE(row.updated_at, kLongAgo);
    EXPECT_EQ(TunnelStore::record(shop_.id), std::nullopt);
  }
  EXPECT_TRUE(fakes().args("kill").empty());
}

TEST_F(TunnelCommandsTest, InstallAnswersAFoundProgramWithoutHomebrew) {
#ifdef __APPLE__
  const std::string no_installer = "Homebrew is required to install cloudflared. Set up Homebrew in Harvoke first.";
#else
  const std::string no_installer = "cloudflared is not installed. Put the cloudflared program on PATH, then try again.";
#endif
  EXPECT_EQ(outcome("install_cloudflared", Json::object()), "error: " + no_installer);
  const auto cloudflared = fakes().install("cloudflared");
  // The same call now succeeds, so the program is looked up again after a failure. The path comes
  // back as a JSON string, hence the dump with its quotes.
  EXPECT_EQ(outcome("install_cloudflared", Json::object()), "ok: " + Json(cloudflared.string()).dump());
}

}  // namespace
}  // namespace harvoke
