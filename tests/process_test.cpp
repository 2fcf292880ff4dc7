#include "process.h"

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "support/fake_tools.h"
#include "support/temp_dir.h"

namespace harvoke::process {
namespace {

using testing::Args;

Command shell(const std::string& script) { return Command{"/bin/sh", {"-c", script}, {}}; }

TEST(ProcessRun, CapturesBothStreamsInFullWhileTheyFill) {
  // Each stream gets far more than a pipe holds, so reading one after the other would hang.
  const auto output = run(shell("head -c 300000 /dev/zero | tr '\\0' a; head -c 300000 /dev/zero | tr '\\0' b >&2; exit 3"));
  EXPECT_EQ(output.exit_code, 3);
  EXPECT_FALSE(output.success());
  EXPECT_EQ(output.stdout_bytes, std::string(300000, 'a'));
  EXPECT_EQ(output.stderr_bytes, std::string(300000, 'b'));
}

TEST(ProcessRun, SignalGivesMinusOneAndStdinIsEmpty) {
  EXPECT_EQ(run(shell("kill -9 $$")).exit_code, -1);
  const auto output = run(shell("cat; echo done"));
  EXPECT_TRUE(output.success());
  EXPECT_EQ(output.stdout_bytes, "done\n");
}

TEST(ProcessRun, InputOfAnyLengthReachesTheChildWhileItsOutputIsRead) {
  // Far more than an argument may hold (128 KiB) and than a pipe buffers, echoed back while it
  // is written, with every byte value.
  std::string input;
  for (int i = 0; i < 600000; ++i) input.push_back(static_cast<char>(i % 256));
  const auto output = run(shell("cat; cat /dev/null >&2; echo end >&2"), Input{input});
  EXPECT_TRUE(output.success());
  EXPECT_EQ(output.stdout_bytes, input);
  EXPECT_EQ(output.stderr_bytes, "end\n");
}

TEST(ProcessRun, AChildThatStopsReadingItsInputEndsNormallyButNotWithSuccess) {
  // Its input closes under the writer: no signal reaches this program, the run just ends, and
  // what the child did not take makes it no success whatever its exit code.
  const struct {
    std::string script;
    std::string out;
  } cases[] = {
      {"head -c 5 >/dev/null; echo read", "read\n"},
      {"exec <&-; echo closed", "closed\n"},
      {"exec >&- 2>&-; head -c 5 >/dev/null", ""},
  };
  for (const auto& c : cases) {
    const auto output = run(shell(c.script), Input{std::string(2000000, 'x')});
    EXPECT_EQ(output.exit_code, 0) << c.script;
    EXPECT_EQ(output.stdout_bytes, c.out) << c.script;
    EXPECT_TRUE(output.input_cut) << c.script;
    EXPECT_FALSE(output.success()) << c.script;
  }
  const auto nothing_to_take = run(shell(cases[0].script), Input{""});
  EXPECT_EQ(nothing_to_take.stdout_bytes, "read\n");
  EXPECT_TRUE(nothing_to_take.success());
}

// A child may close its output first and read after: all of its input still reaches it.
TEST(ProcessRun, InputGoesOnToAChildThatHasClosedItsOutput) {
  const testing::TempDir dir;
  const auto counted = dir.path() / "counted";
  const auto output = run(shell("exec >&- 2>&-; wc -c > '" + counted.string() + "'"), Input{std::string(8 << 20, 'x')});
  EXPECT_TRUE(output.success());
  EXPECT_FALSE(output.input_cut);
  EXPECT_EQ(testing::read_file(counted), std::to_string(8 << 20) + "\n");
}

// A child that ends while what it started holds its input unread ends the writing too.
TEST(ProcessRun, WritingEndsWithTheChildWhenWhatItLeftHoldsItsInput) {
  const testing::TempDir dir;
  const auto holder = dir.path() / "holder";
  auto call = std::async(std::launch::async, [&] {
    return run(shell("exec >&- 2>&- 3<&0; sleep 600 <&3 3<&- & echo $! > '" + holder.string() + "'"),
               Input{std::string(1 << 20, 'x')});
  });
  const bool ended = call.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  ::kill(std::stoi(testing::read_file(holder)), SIGKILL);
  ASSERT_TRUE(ended) << "the run waited on the process left behind";
  const auto output = call.get();
  EXPECT_EQ(output.exit_code, 0);
  EXPECT_FALSE(output.success());
}

TEST(ProcessRun, TextIsDecodedLossilyAndTrimmed) {
  const auto output = run(shell("printf '  caf\\303\\251 \\377\\n'; printf ' err \\n' >&2"));
  EXPECT_EQ(output.stdout_text(), "café \xEF\xBF\xBD");
  EXPECT_EQ(output.stderr_text(), "err");
}

TEST(ProcessRun, WritesInputOfAnyLengthWhileReadingAndSurvivesAChildThatLeavesItUnread) {
  // More than a pipe holds in both directions at once, so writing it all before reading would hang.
  std::string text;
  for (int i = 0; text.size() < 300000; ++i) text += "line " + std::to_string(i) + " caf\303\251 'quoted' $HOME\n";
  EXPECT_EQ(run(shell("cat; echo done >&2"), Input{text}).stdout_bytes, text);

  // The child ends without reading: the write fails quietly instead of ending this program.
  const auto ignored = run(shell("exit 4"), Input{std::string(1 << 20, 'x')});
  EXPECT_EQ(ignored.exit_code, 4);
}

TEST(ProcessRun, AppliesEnvironmentChangesInOrder) {
  testing::ScopedEnv inherited("HARVOKE_INHERITED", "kept");
  testing::ScopedEnv removed("HARVOKE_REMOVED", "present");
  auto command = shell("echo \"$HARVOKE_INHERITED|${HARVOKE_REMOVED-unset}|$HARVOKE_SET\"");
  command.remove_env("HARVOKE_REMOVED").set_env("HARVOKE_SET", "first").set_env("HARVOKE_SET", "second");
  EXPECT_EQ(run(command).stdout_text(), "kept|unset|second");
}

// The program would see each text only up to the NUL: nothing starts.
TEST(ProcessRun, ANulByteInAnyTextStartsNothing) {
  testing::FakeTools fakes;
  fakes.on("tool", {}, {});
  const std::string cut("SELECT 1;\0DROP TABLE users", 26);
  const std::vector<std::pair<Command, std::string>> cases = {
      {Command{"tool", {"exec", cut}, {}}, "could not start tool: argument 2 holds a NUL byte"},
      {Command{"tool", {}, {}}.set_env("SQL", cut), "could not start tool: an environment variable holds a NUL byte"},
      {Command{std::string("to\0ol", 5), {}, {}},
       "could not start " + std::string("to\0ol", 5) + ": the program name holds a NUL byte"},
  };
  for (const auto& [command, message] : cases) {
    try {
      run(command);
      ADD_FAILURE() << message;
    } catch (const StartError& error) {
      EXPECT_EQ(error.message(), message);
    }
    EXPECT_THROW(spawn_pumped(command, [](Stream, std::string_view) {}), StartError);
  }
  EXPECT_TRUE(fakes.calls().empty());
}

TEST(ProcessRun, FindsABareNameOnTheChildsPath) {
  testing::FakeTools fakes;
  fakes.on("tool", {}, {.out = "from fake\n"});
  testing::TempDir other;
  fakes.install_at(other.path() / "tool");
  // The parent's PATH has only the fakes folder; the child's PATH decides.
  auto command = Command{"tool", {"a"}, {}}.set_env("PATH", "/nonexistent:" + other.path().string());
  EXPECT_EQ(run(command).stdout_text(), "from fake");
  EXPECT_EQ(fakes.calls().at(0).args, (Args{"a"}));
}

TEST(ProcessRun, ProgramThatCannotStartIsAStartError) {
  try {
    run(Command{"harvoke-no-such-program", {}, {}});
    FAIL() << "expected a StartError";
  } catch (const StartError& error) {
    EXPECT_EQ(error.reason(), "No such file or directory");
    EXPECT_EQ(error.message(), "could not start harvoke-no-such-program: No such file or directory");
  }
  EXPECT_THROW(run(Command{"/etc/hostname", {}, {}}), StartError);
}

// Polls for a short while until `ready` holds; real waits here are for a process already started.
template <class Ready>
bool eventually(Ready ready) {
  for (int i = 0; i < 500; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(ProcessCancellation, HeldInputEndsOnlyWithTheCallAndACancelEndsTheChildAndEveryLaterRun) {
  testing::TempDir dir;
  const auto got = dir.path() / "got";
  Cancellation cancellation;
  // The child reads its text, then waits for the end of its input: held open, that never comes.
  auto call = std::async(std::launch::async, [&] {
    CancellationScope scope(cancellation);
    return run(shell("head -c 5 > '" + got.string() + "'; cat > /dev/null; echo input ended"), Input{"hello", true});
  });
  ASSERT_TRUE(eventually([&] { return testing::read_file(got) == "hello"; }));
  EXPECT_EQ(call.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout) << "the input was closed";

  cancellation.cancel();
  EXPECT_THROW(call.get(), Cancelled);
  CancellationScope scope(cancellation);
  EXPECT_THROW(run(shell("touch '" + (dir.path() / "later").string() + "'")), Cancelled);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "later"));
}

TEST(ProcessCancellation, RunsOnOtherThreadsOrUnderNoScopeAreNotCancelled) {
  Cancellation cancellation;
  cancellation.cancel();
  EXPECT_EQ(run(shell("echo free")).stdout_text(), "free");
  {
    CancellationScope scope(cancellation);
    EXPECT_EQ(std::async(std::launch::async, [] { return run(shell("echo other")); }).get().stdout_text(), "other");
  }
  EXPECT_EQ(run(shell("echo after")).stdout_text(), "after");
}

TEST(ProcessRunLimited, AnswersInTimeOrGivesUp) {
  const auto quick = run_limited(shell("echo hi; exit 4"), std::chrono::seconds(10));
  ASSERT_TRUE(quick.has_value());
  EXPECT_EQ(quick->exit_code, 4);
  EXPECT_EQ(quick->stdout_text(), "hi");

  EXPECT_FALSE(run_limited(shell("sleep 2"), std::chrono::milliseconds(20)).has_value());
  EXPECT_THROW(run_limited(Command{"harvoke-no-such-program", {}, {}}, std::chrono::seconds(10)), StartError);
}

TEST(ProcessRunLimited, TheLimitBoundsThePreparationToo) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  EXPECT_FALSE(run_limited([released] { released.wait(); return shell("true"); }, std::chrono::milliseconds(20)));
  release.set_value();
}

TEST(ProcessSpawnPumped, DeliversLinesOfBothStreamsThenReportsTheEndAndReapsTheChild) {
  struct Received {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> out;
    std::vector<std::string> err;
    std::optional<size_t> lines_when_closed;
  };
  auto received = std::make_shared<Received>();
  auto child = spawn_pumped(
      shell("printf 'one\\r\\n\\ntwo\\n'; printf 'bad \\377\\nlast' >&2; exit 2"),
      [received](Stream stream, std::string_view line) {
        const std::lock_guard lock(received->mutex);
        (stream == Stream::Stdout ? received->out : received->err).emplace_back(line);
      },
      [received] {
        const std::lock_guard lock(received->mutex);
        received->lines_when_closed = received->out.size() + received->err.size();
        received->changed.notify_all();
      });
  EXPECT_EQ(child.wait(), 2);
  EXPECT_EQ(child.try_wait(), 2);
  // Reaped already: nothing is left for anyone to wait for.
  EXPECT_EQ(::waitpid(child.pid(), nullptr, WNOHANG), -1);

  std::unique_lock lock(received->mutex);
  received->changed.wait_for(lock, std::chrono::seconds(10), [&] { return received->lines_when_closed.has_value(); });
  EXPECT_EQ(received->lines_when_closed, 5u);
  EXPECT_EQ(received->out, (std::vector<std::string>{"one", "", "two"}));
  EXPECT_EQ(received->err, (std::vector<std::string>{"bad \xEF\xBF\xBD", "last"}));
}

TEST(ProcessSpawnPumped, WaitOutputEndsWhenTheStreamsCloseNotWhenTheChildEnds) {
  // The child leaves a process behind that holds its standard output, and names it.
  auto helper = std::make_shared<std::promise<int>>();
  auto child = spawn_pumped(shell("sleep 30 & echo $!"), [helper](Stream, std::string_view line) {
    helper->set_value(std::stoi(std::string(line)));
  });
  EXPECT_EQ(child.wait(), 0);
  const int helper_pid = helper->get_future().get();
  EXPECT_FALSE(child.wait_output(std::chrono::milliseconds(50)));
  ::kill(helper_pid, SIGKILL);
  EXPECT_TRUE(child.wait_output(std::chrono::seconds(10)));
}

TEST(ProcessSpawnPumped, TryWaitDoesNotBlockWhileTheChildRunsAndKillEndsIt) {
  auto child = spawn_pumped(shell("sleep 30"), [](Stream, std::string_view) {});
  EXPECT_FALSE(child.try_wait().has_value());
  child.kill();
  EXPECT_EQ(child.wait(), -1);
  child.kill();  // reaped: nothing is signalled any more
  EXPECT_EQ(child.try_wait(), -1);
}

TEST(ProcessConcurrency, ManyThreadsRunAtOnceWithoutWaitingForEachOthersChildren) {
  // A long-lived child started first must not inherit the pipes of the runs that follow;
  // if it did, those runs would wait for it to end.
  auto long_lived = spawn_pumped(shell("sleep 30"), [](Stream, std::string_view) {});
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 12; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < 15; ++i) {
        const std::string expected = std::to_string(t) + "-" + std::to_string(i);
        const auto output = run(shell("echo " + expected + "; echo " + expected + " >&2"));
        if (output.stdout_text() != expected || output.stderr_text() != expected) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_FALSE(long_lived.try_wait().has_value());
  ::kill(long_lived.pid(), SIGKILL);
  long_lived.wait();
}

}  // namespace
}  // namespace harvoke::process
