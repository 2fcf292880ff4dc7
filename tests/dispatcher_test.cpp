/*
 * Sends commands by name with JSON arguments and compares each answer, mostly as one line of text
 * starting with "ok: " or "error: ". The reader tests call read_argument directly, while the
 * fixture tests go through the dispatcher and then look at the stored project. The order of checks
 * matters throughout: the name is matched first, then the arguments are read, then the input is
 * checked, and only then is the database lock taken. The last tests fail inside that lock and load
 * it with parallel calls.
 */
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app_state.h"
#include "commands/arguments.h"
#include "commands/dispatcher.h"
#include "support/command_fixture.h"

namespace harvoke {
namespace {

using commands::Answer;

using DispatcherTest = testing::CommandTest;

TEST_F(DispatcherTest, MatchesOnlyExactCommandNames) {
  struct Case {
    std::string name;
    bool is_command;
  };
  // The near misses differ from a real name by a space, by case or by one letter. "get_projec" is
  // one short and "get_projects" one long, so matching by prefix in either direction would fail
  // here.
  const std::vector<Case> cases = {
      {"get_project", true},
      {"project_has_frontend", true},
      {"update_project_dev_command", true},
      {"get_project ", false},
      {" get_project", false},
      {"Get_project", false},
      {"GET_PROJECT", false},
      {"get_projec", false},
      {"get_projects", false},
      {"update_project_dev_comman", false},
      {"", false},
      {"123456789", false},
      {"plugin:dialog|open", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty optional means that the name is no command. A real name called without arguments
    // still answers, with an error about the missing key, so only the presence of an answer is
    // compared.
    EXPECT_EQ(call(c.name, Json::object()).has_value(), c.is_command);
  }
}

struct ReadCase {
  Json args;
  std::string expected;
};

// "ok: <json>" or "error: <text>" for reading `key` as T.
template <class T>
std::string read_outcome(const Json& args, const std::string& key) {
  try {
    // The value is turned back into JSON, so an empty optional prints as null and a string keeps
    // its quotes. Only Error becomes text; another exception type would escape and fail the test.
    return "ok: " + Json(commands::read_argument<T>(args, "some_command", key)).dump();
  } catch (const Error& error) {
    return "error: " + error.message();
  }
}

template <class T>
void expect_reads(const std::string& key, const std::vector<ReadCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(read_outcome<T>(c.args, key), c.expected);
  }
}

// The names in this prefix must stay equal to the command name passed in read_outcome and to the
// key used by the cases.
const std::string kRejected = "error: invalid args `key` for command `some_command`: ";

TEST(ArgumentReaders, RequiredValues) {
  // For a required value null counts as missing, but an empty string is a valid value.
  expect_reads<std::string>("key", {
      {Json::object(), kRejected + "missing required key key"},
      {{{"key", nullptr}}, kRejected + "missing required key key"},
      {{{"key", 5}}, kRejected + "invalid type: integer `5`, expected a string"},
      {{{"key", ""}}, "ok: \"\""},
      {{{"key", "p-1"}, {"other", 1}}, "ok: \"p-1\""},
  });
  expect_reads<bool>("key", {
      {Json::object(), kRejected + "missing required key key"},
      {{{"key", "true"}}, kRejected + "invalid type: string \"true\", expected a boolean"},
      {{{"key", false}}, "ok: false"},
  });
  // 4294967295 is the largest value of 32 unsigned bits. One more, or -1, must be refused rather
  // than wrap around to 0 or 4294967295. A whole number out of range is an "invalid value"; a
  // fraction or a string is an "invalid type".
  expect_reads<uint32_t>("key", {
      {{{"key", 0}}, "ok: 0"},
      {{{"key", 4294967295u}}, "ok: 4294967295"},
      {{{"key", 4294967296u}}, kRejected + "invalid value: integer `4294967296`, expected u32"},
      {{{"key", -1}}, kRejected + "invalid value: integer `-1`, expected u32"},
      {{{"key", 1.5}}, kRejected + "invalid type: floating point `1.5`, expected u32"},
      {{{"key", "5"}}, kRejected + "invalid type: string \"5\", expected u32"},
  });
}

TEST(ArgumentReaders, OptionalValuesLeaveAbsenceToTheCommand) {
  // A missing key and null both give an empty optional, but a value of the wrong type is still an
  // error and is not treated as absent.
  expect_reads<std::optional<uint32_t>>("key", {
      {Json::object(), "ok: null"},
      {{{"key", nullptr}}, "ok: null"},
      {{{"key", 0}}, "ok: 0"},
      {{{"key", true}}, kRejected + "invalid type: boolean `true`, expected u32"},
  });
  expect_reads<std::optional<std::string>>("key", {
      {Json::object(), "ok: null"},
      {{{"key", "abc"}}, "ok: \"abc\""},
  });
  expect_reads<std::optional<models::CommandTarget>>("key", {
      {Json::object(), "ok: null"},
      {{{"key", "queue"}}, "ok: \"queue\""},
      {{{"key", "shell"}}, kRejected + "unknown variant `shell`, expected one of `app`, `queue`, `db`"},
      {{{"key", "App"}}, kRejected + "unknown variant `App`, expected one of `app`, `queue`, `db`"},
  });
}

TEST_F(DispatcherTest, BadArgumentsAreRejectedBeforeTheBodyRuns) {
  EXPECT_EQ(outcome("get_project", Json::object()),
            "error: invalid args `id` for command `get_project`: missing required key id");
  EXPECT_EQ(outcome("get_project", {{"id", 5}}),
            "error: invalid args `id` for command `get_project`: invalid type: integer `5`, expected a string");
  // Arguments are read in order, so the first bad one is named.
  EXPECT_EQ(outcome("update_project_dev_command", {{"devCommand", 1}}),
            "error: invalid args `id` for command `update_project_dev_command`: missing required key id");
  EXPECT_EQ(outcome("update_project_dev_command", {{"id", shop_.id}, {"devCommand", nullptr}}),
            "error: invalid args `devCommand` for command `update_project_dev_command`: missing required key "
            "devCommand");
  // An unchanged time stamp shows that none of the rejected updates reached the record.
  EXPECT_EQ(stored_shop().updated_at, shop_.updated_at);
}

TEST_F(DispatcherTest, ProjectReadsAnswerTheRecordNullOrProjectNotFound) {
  const auto answer = call("get_project", {{"id", shop_.id}});
  // Stops the test here if there is no answer, because the next lines dereference it.
  ASSERT_TRUE(answer && answer->ok);
  EXPECT_EQ(answer->value["name"], "Shop");
  EXPECT_EQ(answer->value["has_frontend"], true);
  // An unknown id is a normal null result for get_project, while project_has_frontend reports it
  // as an error.
  EXPECT_EQ(outcome("get_project", {{"id", "missing"}}), "ok: null");
  EXPECT_EQ(outcome("project_has_frontend", {{"id", shop_.id}}), "ok: true");
  EXPECT_EQ(outcome("project_has_frontend", {{"id", "missing"}}), "error: Project not found");
}

TEST_F(DispatcherTest, DevCommandIsTrimmedAndWrittenBack) {
  const auto answer = call("update_project_dev_command", {{"id", shop_.id}, {"devCommand", "  npm run serve \t"}});
  ASSERT_TRUE(answer && answer->ok);
  EXPECT_EQ(answer->value["dev_command"], "npm run serve");
  EXPECT_EQ(stored_shop().dev_command, "npm run serve");
  EXPECT_NE(stored_shop().updated_at, shop_.updated_at);

  // Blanks alone trim to nothing and are refused. The last check of the test shows that the
  // earlier command survives both failed updates.
  EXPECT_EQ(outcome("update_project_dev_command", {{"id", shop_.id}, {"devCommand", "  "}}),
            "error: Dev command cannot be empty.");
  EXPECT_EQ(outcome("update_project_dev_command", {{"id", "missing"}, {"devCommand", "x"}}),
            "error: Project not found");
  EXPECT_EQ(stored_shop().dev_command, "npm run serve");
}

TEST_F(DispatcherTest, AnErrorInsideTheLockLeavesItUsable) {
  // An Error is an ordinary failure: it passes through to the caller without poisoning the lock.
  // The next test throws std::logic_error instead, which does poison it.
  EXPECT_THROW(state_.db.with([](db::Database&) { throw Error("database is locked"); }), Error);
  EXPECT_FALSE(state_.db.poisoned());
  EXPECT_EQ(outcome("project_has_frontend", {{"id", shop_.id}}), "ok: true");
}

TEST_F(DispatcherTest, APoisonedLockFailsEveryCommandThatNeedsTheDatabase) {
  EXPECT_THROW(state_.db.with([](db::Database&) { throw std::logic_error("broke off half-way"); }),
               std::logic_error);
  ASSERT_TRUE(state_.db.poisoned());
  const std::string poisoned = "error: poisoned lock: another task failed inside";
  EXPECT_EQ(outcome("get_project", {{"id", shop_.id}}), poisoned);
  // This id would normally give "Project not found", so the lock error shows that no lookup took
  // place.
  EXPECT_EQ(outcome("project_has_frontend", {{"id", "missing"}}), poisoned);
  EXPECT_EQ(outcome("update_project_dev_command", {{"id", shop_.id}, {"devCommand", "x"}}), poisoned);
  // Argument and input checks still come first.
  EXPECT_EQ(outcome("update_project_dev_command", {{"id", shop_.id}, {"devCommand", " "}}),
            "error: Dev command cannot be empty.");
}

TEST_F(DispatcherTest, ConcurrentAsynchronousCallsAllAnswer) {
  constexpr int kCalls = 100;
  std::vector<std::future<Answer>> answers;
  for (int i = 0; i < kCalls; ++i) {
    // A std::promise cannot be copied, so the callback shares it through a pointer, which also
    // keeps it alive after this loop step ends.
    auto promise = std::make_shared<std::promise<Answer>>();
    answers.push_back(promise->get_future());
    const Json args = {{"id", shop_.id}, {"devCommand", "run " + std::to_string(i)}};
    ASSERT_TRUE(commands::dispatch_command(state_, {"update_project_dev_command", args,
                                                    [promise](Answer a) { promise->set_value(std::move(a)); }}));
  }
  for (auto& answer : answers) {
    // The time limit turns a lost answer into a failure; get() alone would wait forever.
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(answer.get().ok);
  }
  // The calls may finish in any order, so only the start of the text is fixed. Searching backwards
  // from position 0 can match at the very beginning only.
  EXPECT_EQ(stored_shop().dev_command.rfind("run ", 0), 0u);
}

}  // namespace
}  // namespace harvoke
